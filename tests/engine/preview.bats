#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2034 # run --separate-stderr sets $stderr; the helpers of suites.bash read the worlds
# --preview: the plan of a run as lines, against the real apt of a hermetic
# world with suites; its sizes against what apt-get install itself prints.

load suites

SUITE_PACKAGES=(
    # app pulls libdep in.
    "bookworm|app|1.0-1|Depends: libdep|Installed-Size: 4"
    "bookworm|libdep|1.0-1|Installed-Size: 2"
    # An upgrade that takes more disk, one that frees some (and is a
    # security update).
    "bookworm|tool|1.0-1|Installed-Size: 1"
    "bookworm-updates|tool|2.0-1|Installed-Size: 3"
    "bookworm|libssl3|1.0-1|Installed-Size: 5"
    "bookworm-security|libssl3|1.1-1|Installed-Size: 2"
    # Its .deb will be in apt's archive cache.
    "bookworm|cached|1.0-1|Installed-Size: 1"
    # On hold, with an update waiting.
    "bookworm|heldone|1.0-1"
    "bookworm-updates|heldone|2.0-1"
    # An update that is not yet phased in.
    "bookworm|jq|1.0-1|Installed-Size: 1"
    "bookworm-updates|jq|2.0-1|Phased-Update-Percentage: 0|Installed-Size: 1"
    "bookworm|current|1.0-1"
    # Conflicts with an installed package: apt would remove it.
    "bookworm|rival|1.0-1|Conflicts: tool|Installed-Size: 2"
    # Its dependency is nowhere.
    "bookworm|needy|1.0-1|Depends: nowhere"
)

setup_file() { setup_suites; }
teardown_file() { teardown_suites; }

# world STATUS...: the machine, with these dpkg entries besides the usual ones.
world() {
    DPKG_STATUS=(
        "tool|install ok installed|1.0-1|Installed-Size: 1"
        "libssl3|install ok installed|1.0-1|Installed-Size: 5"
        "heldone|hold ok installed|1.0-1"
        "jq|install ok installed|1.0-1|Installed-Size: 1"
        "current|install ok installed|1.0-1"
        "$@"
    )
    PINS=()
    make_suites_machine app libdep tool libssl3 cached heldone jq current ghost
    printf 'define_module networking "Test networking" rival needy\n' >"$FIX/engine/modules/networking.sh"
    # apt fetches from copy: sources into its archive cache (a file: source
    # it reads in place, and counts nothing to download).
    sed -i 's/ file:/ copy:/' "$FIX/apt/etc/sources.list"
    apt-get update -qq >/dev/null
    # apt ignores phasing in a container; this makes it defer every phased update.
    printf 'APT::Get::Never-Include-Phased-Updates "true";\n' >"$FIX/apt/etc/apt.conf.d/phasing"
    chmod -R a+rX "$FIX/apt/etc"
}

setup() { world; }
teardown() { remove_machine; }

# apt_sizes NAME...: "download TAB disk" as apt-get install prints them
# before it asks, run as root in the same world and answered no (apt asks
# nothing when it installs just the names: --print-uris keeps it from
# going on).
apt_sizes() {
    local out download=0 disk=0 line
    out=$(LC_ALL=C apt-get install --assume-no --print-uris --no-remove -- "$@" 2>&1) || true
    while IFS= read -r line; do
        if [[ $line =~ ^Need\ to\ get\ ([^ ]+)\ ([^ /]+) ]]; then
            [[ ${BASH_REMATCH[2]} == B ]] || fail "apt printed a rounded download size: $line"
            download=${BASH_REMATCH[1]}
        elif [[ $line =~ ^After\ this\ operation,\ ([0-9]+)\ ([^ ]+)\ (of\ additional|disk\ space\ will\ be\ freed) ]]; then
            [[ ${BASH_REMATCH[2]} == B ]] || fail "apt printed a rounded disk size: $line"
            disk=${BASH_REMATCH[1]}
            [[ ${BASH_REMATCH[3]} == of* ]] || disk=-$disk
        fi
    done <<<"$out"
    [[ $out == *"After this operation"* ]] || fail "apt printed no sizes: $out"
    printf '%s\t%s\n' "$download" "$disk"
}

# put_in_cache NAME: its .deb in apt's archive cache, fetched by apt itself.
put_in_cache() {
    LC_ALL=C apt-get install --download-only -y -qq --no-remove -- "$1" >/dev/null
    compgen -G "$FIX/apt/cache/archives/$1_*.deb" >/dev/null || fail "apt did not cache $1"
}

@test "a pulled-in dependency, an upgrade and a cached package: the changes, then the sizes apt prints" {
    put_in_cache cached
    local before
    chmod -R a+rX "$FIX/apt/cache"
    before=$(snapshot)
    run --separate-stderr as_nobody env LANG=de_DE.UTF-8 "$ENGINE" --preview --packages app,tool,cached
    assert_success
    assert_equal "$stderr" ""
    assert_equal "$(snapshot)" "$before"
    local -a expected=(
        "CHANGE	install	libdep	(none)	1.0-1	pulled"
        "CHANGE	install	app	(none)	1.0-1	requested"
        "CHANGE	upgrade	tool	1.0-1	2.0-1	requested"
        "CHANGE	install	cached	(none)	1.0-1	requested"
    )
    assert_equal "$(grep '^CHANGE' <<<"$output" | sort)" "$(printf '%s\n' "${expected[@]}" | sort)"
    assert_equal "${lines[-1]}" "SIZE	$(apt_sizes app tool cached)"
    # 4 + 2 + 1 KiB new, 3 KiB replacing 1; the cached .deb costs nothing.
    assert_regex "${lines[-1]}" $'^SIZE\t[1-9][0-9]*\t'$(((4 + 2 + 1 + 3 - 1) * 1024))'$'
    assert_equal "${#lines[@]}" 5
}

@test "SIZE equals apt's own figures, freed space and nothing to fetch included" {
    local -a cases=("libssl3" "app" "tool,libssl3" "cached") names
    local list
    put_in_cache cached
    for list in "${cases[@]}"; do
        run --separate-stderr as_nobody "$ENGINE" --preview --packages "$list"
        assert_success
        IFS=, read -ra names <<<"$list"
        assert_equal "${lines[-1]}" "SIZE	$(apt_sizes "${names[@]}")"
    done
    # apt only printed its figures: nothing was installed.
    assert_equal "$(installed_version libssl3)" 1.0-1
    run --separate-stderr as_nobody "$ENGINE" --preview --packages libssl3
    assert_equal "${lines[-1]}" "SIZE	$(stat -c %s "$SUITE_REPO"/pool/bookworm-security/libssl3_1.1-1_all.deb)	$(((2 - 5) * 1024))"
}

@test "a held name, a phased one in a module run, an unavailable and a current one are skipped, with the reason" {
    run --separate-stderr as_nobody "$ENGINE" --preview --modules core
    assert_success
    assert_equal "$stderr" ""
    assert_line "SKIP	heldone	held"
    assert_line "SKIP	jq	deferred by phasing"
    assert_line "SKIP	ghost	not in the package repositories"
    assert_line "SKIP	current	already current"
    refute_line --regexp $'^CHANGE\t[a-z]+\t(heldone|jq|current)\t'
    assert_line "CHANGE	upgrade	libssl3	1.0-1	1.1-1	requested"
    # Named, the phased update is taken.
    run --separate-stderr as_nobody "$ENGINE" --preview --packages jq
    assert_success
    assert_equal "$output" $'CHANGE\tupgrade\tjq\t1.0-1\t2.0-1\trequested\nSIZE\t'"$(apt_sizes jq)"
}

@test "a name that only a removal could install: apt's plan with the removal, and the run's failure status" {
    run --separate-stderr as_nobody "$ENGINE" --preview --packages rival
    assert_failure 1
    assert_line "CHANGE	remove	tool	1.0-1	(none)	pulled"
    assert_line "CHANGE	install	rival	(none)	1.0-1	requested"
    assert_equal "${lines[-1]}" "SIZE	$(stat -c %s "$SUITE_REPO"/pool/bookworm/rival_1.0-1_all.deb)	$(((2 - 1) * 1024))"
    assert_equal "$stderr" "tarnwick: apt cannot install these without removing packages, which a run never does"
}

@test "a name apt cannot install: FAIL with apt's words, the rest planned together, and the run's failure status" {
    run --separate-stderr as_nobody "$ENGINE" --preview --packages needy,app
    assert_failure 1
    assert_equal "$stderr" ""
    assert_equal "$output" "FAIL	needy	Unable to correct problems, you have held broken packages.
CHANGE	install	libdep	(none)	1.0-1	pulled
CHANGE	install	app	(none)	1.0-1	requested
SIZE	$(apt_sizes app)"
    # The run fails for it and installs the rest.
    run --separate-stderr "$ENGINE" --packages needy,app
    assert_failure 1
    assert_line "  failed: needy"
    assert_equal "$(installed_version app)" 1.0-1
}

@test "a run that would stop before installing: STOP with the run's own message and status" {
    local -a cases=(
        "orphan|install ok unpacked|1.0-1|Depends: vanished"
        "orphan|install ok installed|1.0-1|Depends: vanished"
    )
    local entry message
    message="repairing the broken packages needs apt to remove orphan, which this run never does: run \"sudo apt-get --fix-broken install\" to see apt's plan and decide, then run this again"
    for entry in "${cases[@]}"; do
        remove_machine
        world "$entry"
        run --separate-stderr as_nobody "$ENGINE" --preview --packages app
        assert_failure 1
        assert_equal "$output" "STOP	$message"
        # The real run stops with the same words.
        run --separate-stderr "$ENGINE" --packages app
        assert_failure 1
        assert_equal "${stderr##*$'\n'}" "tarnwick: $message"
    done
    remove_machine
    world
    # An interrupted dpkg run is no stop: the real run finishes it first
    # (dpkg --configure -a), and apt plans from dpkg's status as it is.
    : >"$FIX/root/var/lib/dpkg/updates/0001"
    run --separate-stderr as_nobody "$ENGINE" --preview --packages app
    assert_success
    refute_line --partial $'STOP\t'
    assert_regex "${lines[-1]}" $'^SIZE\t[0-9]+\t-?[0-9]+$'
}

@test "a repair without removal is part of the plan, as the run repairs first" {
    remove_machine
    world "orphan|install ok unpacked|1.0-1|Depends: libdep"
    run --separate-stderr as_nobody "$ENGINE" --preview --packages tool
    assert_success
    assert_line "CHANGE	install	libdep	(none)	1.0-1	pulled"
    assert_line "CHANGE	upgrade	tool	1.0-1	2.0-1	requested"
    assert_regex "${lines[-1]}" $'^SIZE\t[0-9]+\t'$(((2 + 3 - 1) * 1024))'$'
}

@test "nothing to change: the skips and a zero SIZE" {
    run --separate-stderr as_nobody "$ENGINE" --preview --packages current,heldone
    assert_success
    assert_equal "$output" $'SKIP\theldone\theld\nSKIP\tcurrent\talready current\nSIZE\t0\t0'
}

@test "a bad name ends a preview as it ends the run, with nothing on standard output" {
    run --separate-stderr as_nobody "$ENGINE" --preview --packages no-such-name
    assert_failure 3
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: package no-such-name is not covered by any module"
}

# failing_on DIR TOOL WORD: a TOOL in DIR that fails when WORD is among
# its arguments and else runs the real one.
failing_on() {
    mkdir -p "$1"
    printf '#!/bin/sh\ncase " $* " in *" %s "*) echo "%s: failing stand-in" >&2; exit 100 ;; esac\nexec %s "$@"\n' \
        "$3" "$2" "$(command -v "$2")" >"$1/$2"
    chmod +x "$1/$2"
}

@test "a failing call never yields a preview" {
    # apt-get failing on "tool" fails the simulation of tool (a run fails
    # it, and installs the rest); on "install", the repair that follows a
    # failed simulation too, which stops the run.
    local -a cases=("apt-cache show" "apt-cache policy" "apt-get tool" "apt-get install" "apt-config shell"
        "find -type" "dpkg-query -W")
    local entry dir
    put_in_cache cached
    for entry in "${cases[@]}"; do
        dir=$BATS_TEST_TMPDIR/${entry// /-}
        failing_on "$dir" "${entry% *}" "${entry#* }"
        run --separate-stderr env PATH="$dir:$PATH" "$ENGINE" --preview --packages app,tool,cached
        assert_failure
        if [[ $output == *$'\nSIZE\t'* ]]; then
            # A plan only beside the names that apt failed for, as FAIL lines.
            assert_line "FAIL	tool	${entry%% *}: failing stand-in"
        else
            assert_regex "$stderr$output" "(tarnwick|STOP).*(${entry%% *}|apt cannot).*exit status 100"
        fi
    done
}
