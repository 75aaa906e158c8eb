# shellcheck shell=bash
# big_world DIR INSTALLED UPDATES [REAL_NAME...]: a hermetic apt/dpkg world
# of a large machine, built in the existing empty directory DIR:
#   - dpkg's status database (DIR/root/var/lib/dpkg/status) lists INSTALLED
#     installed packages big-00001, big-00002, ... at 1.0-1, architecture all;
#   - a flat file: repository (DIR/repo) whose Packages index offers every one
#     of them at 1.0-1 and the first UPDATES of them at 1.1-1 too (these
#     entries have no .deb behind them: apt reads them, never fetches them);
#   - a real .deb at 1.0-1, architecture all, for each REAL_NAME, offered by
#     the same index and not installed;
#   - an apt configuration (DIR/apt.conf) that shuts the host's own out, with
#     the lists read by `apt-get update`.
# Exports APT_CONFIG and DPKG_ADMINDIR. The status file and the index are each
# written by one awk program, so that 20,000 packages take a few seconds.
# Returns non-zero with a message on standard error when a step fails.

# shellcheck source=tests/lib/apt_world.bash
source "$(dirname -- "${BASH_SOURCE[0]}")/apt_world.bash"

big_world() {
    local dir=$1 installed=$2 updates=$3
    shift 3
    local admin=$dir/root/var/lib/dpkg apt=$dir/apt repo=$dir/repo name package
    if [[ ! -d $dir ]] || ! [[ $installed =~ ^[0-9]+$ && $updates =~ ^[0-9]+$ ]] || ((updates > installed)); then
        echo "usage: big_world DIR INSTALLED UPDATES [REAL_NAME...] (DIR an existing directory, UPDATES <= INSTALLED)" >&2
        return 2
    fi
    mkdir -p "$admin/info" "$admin/updates" "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" \
        "$apt/etc/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/log" \
        "$repo" || return

    for name in "$@"; do
        package=$dir/build/$name
        mkdir -p "$package/DEBIAN" || return
        printf 'Package: %s\nVersion: 1.0-1\nArchitecture: all\nMaintainer: Tarnwick tests <tests@tarnwick.invalid>\nDescription: test package %s\n' \
            "$name" "$name" >"$package/DEBIAN/control" || return
        if ! dpkg-deb -Zgzip --root-owner-group --build "$package" "$repo" >/dev/null; then
            echo "big_world: dpkg-deb could not build $name" >&2
            return 1
        fi
    done
    rm -rf -- "$dir/build"
    if ! (cd "$repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null); then
        echo "big_world: dpkg-scanpackages failed in $repo" >&2
        return 1
    fi

    # The big-* packages: their status entries, their info/*.list files (so
    # that dpkg finds a file list for each when it installs something), and
    # their index entries.
    if ! awk -v n="$installed" -v u="$updates" -v status="$admin/status" -v lists="$dir/lists" '
        function entry(name, version, i) {
            printf "Package: %s\nVersion: %s\nArchitecture: all\nPriority: optional\nSection: misc\n", name, version
            printf "Installed-Size: 12\nMaintainer: Tarnwick tests <tests@tarnwick.invalid>\n"
            printf "Filename: ./%s_%s_all.deb\nSize: %d\n", name, version, 1000 + i
            printf "SHA256: %08x%08x%08x%08x%08x%08x%08x%08x\n", i, i, i, i, i, i, i, length(version)
            printf "Description: big test package %d\n\n", i
        }
        BEGIN {
            for (i = 1; i <= n; i++) {
                name = sprintf("big-%05d", i)
                printf "Package: %s\nStatus: install ok installed\nPriority: optional\nSection: misc\n", name >status
                printf "Installed-Size: 12\nMaintainer: Tarnwick tests <tests@tarnwick.invalid>\n" >status
                printf "Architecture: all\nVersion: 1.0-1\nDescription: big test package %d\n\n", i >status
                print name ".list" >lists
                entry(name, "1.0-1", i)
                if (i <= u)
                    entry(name, "1.1-1", i)
            }
        }' >>"$repo/Packages"; then
        echo "big_world: awk could not write the status database and the index" >&2
        return 1
    fi
    : >>"$admin/status"
    if ! (cd "$admin/info" && xargs touch --) <"$dir/lists"; then
        echo "big_world: could not make the file lists in $admin/info" >&2
        return 1
    fi
    rm -f -- "$dir/lists"

    printf 'deb [trusted=yes] file:%s ./\n' "$repo" >"$apt/etc/sources.list" || return
    hermetic_apt_conf "$apt" "$dir/root" "$admin/status" amd64 >"$dir/apt.conf" || return
    export APT_CONFIG=$dir/apt.conf DPKG_ADMINDIR=$admin
    if ! apt-get update -qq >"$dir/update.log" 2>&1; then
        echo "big_world: apt-get update failed:" >&2
        cat -- "$dir/update.log" >&2
        return 1
    fi
    chmod -R a+rX "$dir"
}
