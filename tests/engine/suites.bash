# shellcheck shell=bash
# A hermetic archive with real suites for the engine's tests, on top of the
# machine of fixture.bash: a main archive (bookworm), bookworm-updates,
# bookworm-security (label Debian-Security) and a NotAutomatic
# bookworm-backports that sources.list names first, each with its own dists/
# tree and Release file, as Debian's mirrors lay them out.

load fixture

# SUITE_PACKAGES: "suite|name[:arch]|version[|control field]..." for what
# each suite offers (architecture "all" unless named); a field that starts
# with a blank is a line of the long description. Two entries of the
# same name and version in two suites are two builds of it (their .debs
# differ), as a rebuild in another archive is.
SUITE_PACKAGES=()

SUITES=(bookworm bookworm-updates bookworm-security bookworm-backports)

# suite_release SUITE: the fields of its Release file above the hashes.
suite_release() {
    local label=Debian suite
    case $1 in
        bookworm) suite=stable ;;
        bookworm-updates) suite=stable-updates ;;
        bookworm-security) suite=stable-security label=Debian-Security ;;
        bookworm-backports) suite=stable-backports label=Debian-Backports ;;
    esac
    printf 'Origin: Debian\nLabel: %s\nSuite: %s\nCodename: %s\n' "$label" "$suite" "$1"
    printf 'Date: %s\nArchitectures: amd64 i386\nComponents: main\n' "$(date -u -R)"
    [[ $1 != bookworm-backports ]] || printf 'NotAutomatic: yes\nButAutomaticUpgrades: yes\n'
}

# build_suites DIR: the .debs of SUITE_PACKAGES under DIR/pool/SUITE, and
# the Packages indexes and Release file of each suite under DIR/dists.
build_suites() {
    local dir=$1 entry suite name version arch package field index suite_dir built
    local -a fields
    local -A debs=()
    for entry in "${SUITE_PACKAGES[@]}"; do
        IFS='|' read -r -a fields <<<"$entry"
        suite=${fields[0]} name=${fields[1]} version=${fields[2]}
        arch=all
        [[ $name != *:* ]] || arch=${name#*:} name=${name%%:*}
        mkdir -p "$dir/pool/$suite"
        # The same name, version and fields in two suites are one build,
        # as Debian copies a security update into -updates.
        built=${debs["${entry#*|}"]-}
        if [[ -n $built ]]; then
            cp "$built" "$dir/pool/$suite/"
            continue
        fi
        package=$dir/build/$suite/$name-$arch-$version
        mkdir -p "$package/DEBIAN"
        {
            printf 'Package: %s\nVersion: %s\nArchitecture: %s\n' "$name" "$version" "$arch"
            for field in "${fields[@]:3}"; do
                # Fields of the index only (phasing) stay out of the .deb;
                # lines that start with a blank continue the description.
                [[ $field == Phased-Update-Percentage:* || $field == " "* ]] || printf '%s\n' "$field"
            done
            printf 'Maintainer: Tarnwick tests <tests@tarnwick.invalid>\nDescription: test package %s\n' "$name"
            for field in "${fields[@]:3}"; do
                [[ $field != " "* ]] || printf '%s\n' "$field"
            done
        } >"$package/DEBIAN/control"
        dpkg-deb -Zgzip --root-owner-group --build "$package" "$dir/pool/$suite" >/dev/null
        debs["${entry#*|}"]=$dir/pool/$suite/${name}_${version#*:}_$arch.deb
    done
    rm -rf "$dir/build"
    for suite in "${SUITES[@]}"; do
        suite_dir=$dir/dists/$suite
        mkdir -p "$suite_dir/main/binary-amd64" "$suite_dir/main/binary-i386" "$dir/pool/$suite"
        (cd "$dir" && dpkg-scanpackages --multiversion "pool/$suite" /dev/null 2>/dev/null) >"$suite_dir/all"
        add_index_fields "$suite" <"$suite_dir/all" >"$suite_dir/main/binary-amd64/Packages"
        cp "$suite_dir/main/binary-amd64/Packages" "$suite_dir/main/binary-i386/Packages"
        rm "$suite_dir/all"
        {
            suite_release "$suite"
            printf 'SHA256:\n'
            for index in main/binary-amd64/Packages main/binary-i386/Packages; do
                printf ' %s %s %s\n' "$(sha256sum <"$suite_dir/$index" | cut -d' ' -f1)" \
                    "$(stat -c %s "$suite_dir/$index")" "$index"
            done
        } >"$suite_dir/Release"
    done
}

# add_index_fields SUITE: a Packages index with each stanza's fields that
# belong to the index only (Phased-Update-Percentage) added from
# SUITE_PACKAGES.
add_index_fields() {
    local suite=$1 entry
    local -a fields extra=()
    for entry in "${SUITE_PACKAGES[@]}"; do
        IFS='|' read -r -a fields <<<"$entry"
        [[ ${fields[0]} == "$suite" ]] || continue
        for field in "${fields[@]:3}"; do
            [[ $field != Phased-Update-Percentage:* ]] ||
                extra+=("${fields[1]%%:*} ${fields[2]} ${field#*: }")
        done
    done
    awk -v extra="$(printf '%s\n' "${extra[@]}")" '
        BEGIN { n = split(extra, e, "\n"); for (i = 1; i <= n; i++) { split(e[i], f, " "); phase[f[1] " " f[2]] = f[3] } }
        /^Package: / { name = $2 }
        /^Version: / { version = $2 }
        /^$/ && ((name " " version) in phase) { print "Phased-Update-Percentage: " phase[name " " version] }
        { print }'
}

# setup_suites: builds the archive of SUITE_PACKAGES in SUITE_REPO (once per
# file, from setup_file).
setup_suites() {
    SUITE_REPO=$(mktemp -d /tmp/tarnwick-engine-suites.XXXXXX)
    chmod 0755 "$SUITE_REPO"
    build_suites "$SUITE_REPO"
    chmod -R a+rX "$SUITE_REPO"
    export SUITE_REPO
    # The machine of fixture.bash needs a flat repository of its own; this
    # one is empty.
    # shellcheck disable=SC2034 # read by build_repository
    REPOSITORY=()
    setup_repository
}

teardown_suites() {
    rm -rf -- "$SUITE_REPO"
    teardown_repository
}

# make_suites_machine NAME...: the machine of fixture.bash with DPKG_STATUS,
# whose sources are the four suites (backports first) and whose catalogue is
# NAME... in module core; its lists are fresh.
make_suites_machine() {
    make_machine
    local suite
    for suite in bookworm-backports bookworm bookworm-updates bookworm-security; do
        printf 'deb [trusted=yes] file:%s %s main\n' "$SUITE_REPO" "$suite"
    done >"$FIX/apt/etc/sources.list"
    rm -f "$FIX"/apt/state/lists/*_*
    apt-get update -qq >/dev/null
    chmod -R a+rX "$FIX/apt"
    core_catalogue "$@"
}
