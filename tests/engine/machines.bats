#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2030,SC2031,SC2153,SC2016 # bats: run sets $stderr, helpers read what run set; ENGINE is the fixture's; the stand-ins' own scripts
# Any machine: an empty dpkg database, a root without /proc, a machine with
# 20,000 installed packages, and outside programs that fail.

load fixture
load ../lib/big_world

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

# empty_database: dpkg knows no package at all, as in a root being set up.
empty_database() {
    : >"$FIX/root/var/lib/dpkg/status"
    rm -f "$FIX/root/var/lib/dpkg/info/"*.list
}

@test "an empty dpkg database: the report of an empty machine, a dry run and a real run as anywhere" {
    empty_database
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$stderr" ""
    assert_line $'PACKAGE\tcore\tcurl\tNOT_INSTALLED\t(none)\t7.88.1-10+deb12u8'
    assert_line $'PACKAGE\tcore\tghost\tUNAVAILABLE\t(none)\t(none)'
    assert_line --regexp $'^SUMMARY\tpackages=[0-9]+\tCURRENT=0\tUPDATE_AVAILABLE=0\t'
    run --separate-stderr "$ENGINE" --dry-run --packages wget,curl
    assert_success
    assert_line "Totals: would be installed 2, would be updated 0, already current 0, would be skipped 0, would have failed 0"
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_line "  installed: wget"
    assert_equal "$(installed_version wget)" "1.21.3-1"
}

@test "an empty dpkg database without package lists: apt knows no package lists" {
    empty_database
    rm -rf "$FIX/apt/state/lists/"*_* "$FIX/apt/cache/"*.bin
    run --separate-stderr "$ENGINE" --machine-status
    assert_failure 5
    assert_equal "$stderr" "tarnwick: apt knows no package lists, so nothing can be said about what the repositories offer: run \"sudo apt-get update\" and try again"
}

@test "without /proc a failed refresh ends with 8, after installing from the lists the machine has" {
    printf 'deb [trusted=yes] file:%s ./\n' "$FIX/no-such-repository" >"$FIX/apt/etc/sources.list.d/gone.list"
    # shellcheck disable=SC2016 # $0 is the inner bash's
    run --separate-stderr unshare --mount -- bash -c 'mount -t tmpfs none /proc && exec "$0" --refresh-lists' "$ENGINE"
    assert_failure 8
    assert_line "Cannot see who holds the package locks (/proc/locks cannot be read); apt waits up to 20s for them itself."
    assert_line --partial "package lists not refreshed from: file:$FIX/no-such-repository ./"
    # shellcheck disable=SC2016 # $0 is the inner bash's
    run --separate-stderr unshare --mount -- bash -c 'mount -t tmpfs none /proc && exec "$0" --packages wget' "$ENGINE"
    assert_failure 8
    assert_line "  installed: wget"
    grep -q "outcome: exit status 8" "$FIX/log/tarnwick.log" || fail "the log has no outcome: $(cat "$FIX/log/tarnwick.log")"
}

@test "20,000 installed packages, 5,000 with updates: the report, a system package by name, and a dry run of every module" {
    local big=$BATS_TEST_TMPDIR/big
    mkdir -p "$big"
    big_world "$big" 20000 5000 wget curl
    copy_engine "$big"
    local engine=$big/engine/tarnwick.sh
    run --separate-stderr "$engine" --machine-status
    assert_success
    assert_equal "$stderr" ""
    assert_equal "$(grep -c $'^PACKAGE\tsystem\tbig-[0-9]*\tUPDATE_AVAILABLE\t1.0-1\t1.1-1$' <<<"$output")" 5000
    assert_line $'PACKAGE\tcore\twget\tNOT_INSTALLED\t(none)\t1.0-1'
    assert_line --regexp $'^SUMMARY\tpackages=[0-9]+\tCURRENT=0\tUPDATE_AVAILABLE=5000\tNOT_INSTALLED=2\t'
    run --separate-stderr "$engine" --dry-run --packages big-04999,big-19999,wget
    assert_success
    assert_line "  to update: big-04999"
    assert_line "  already current: big-19999"
    assert_line "Totals: would be installed 1, would be updated 1, already current 1, would be skipped 0, would have failed 0"
    run --separate-stderr "$engine" --dry-run --packages big-20001
    assert_failure 3
    assert_equal "$stderr" "tarnwick: package big-20001 is not covered by any module"
    run --separate-stderr "$engine" --dry-run --modules core,development,python,node,networking,web_stack,php_stack,databases,privacy,media,desktop
    assert_success
    assert_line "  to install: curl wget"
}

# standins N PROGRAM: a directory of stand-ins for the outside programs; the
# one for PROGRAM fails its Nth call (0: none) with a message, the others run
# the real program. Each call is counted in DIR/PROGRAM.count.
standins() {
    local dir=$BATS_TEST_TMPDIR/standins prog real
    mkdir -p "$dir"
    for prog in awk dpkg-query apt-cache apt-get find; do
        real=$(command -v "$prog")
        : >"$dir/$prog.count"
        if [[ $prog == "$2" ]]; then
            printf '#!/bin/bash\necho x >>"%s"\nif (($(wc -l <"%s") == %s)); then echo "%s: injected fault" >&2; exit 1; fi\nexec %s "$@"\n' \
                "$dir/$prog.count" "$dir/$prog.count" "$1" "$prog" "$real" >"$dir/$prog"
        else
            printf '#!/bin/bash\nexec %s "$@"\n' "$real" >"$dir/$prog"
        fi
        chmod +x "$dir/$prog"
    done
    STANDINS=$dir
}

# answer: what a run answered: the report, or a run's summary.
answer() {
    if [[ $output == *$'\nSummary:\n'* ]]; then
        printf '%s' "Summary:${output##*$'\nSummary:'}"
    else
        printf '%s' "$output"
    fi
}

# faulted RUN PROGRAM ARGS...: runs the engine once without a fault and then
# once for each call of PROGRAM failing in turn; each run either ends
# non-zero naming PROGRAM, or gives exactly the answer (the report, or the
# summary of a run) without the fault.
# RUN "real" makes a fresh machine before each run.
faulted() {
    local kind=$1 prog=$2 calls n clean clean_rc
    shift 2
    [[ $kind != real ]] || { remove_machine && make_machine; }
    standins 0 "$prog"
    run --separate-stderr env PATH="$STANDINS:$PATH" "$ENGINE" "$@"
    clean=$(answer) clean_rc=$status
    calls=$(wc -l <"$STANDINS/$prog.count")
    ((calls > 0)) || return 0
    for ((n = 1; n <= calls; n++)); do
        FAULTED[$prog]=$((${FAULTED[$prog]-0} + 1))
        [[ $kind != real ]] || { remove_machine && make_machine; }
        standins "$n" "$prog"
        run --separate-stderr env PATH="$STANDINS:$PATH" "$ENGINE" "$@"
        if ((status != 0)) && [[ $stderr == *"$prog"* || $output == *"$prog: injected fault"* ]]; then
            continue
        fi
        [[ $status == "$clean_rc" && $(answer) == "$clean" ]] ||
            fail "$prog failing its call $n of $calls: $* exited $status (without the fault $clean_rc): $stderr"$'\n'"$output"
    done
}

@test "a failing awk, dpkg-query, apt-cache, apt-get or find never turns into another answer with status 0" {
    local prog
    declare -gA FAULTED=()
    for prog in awk dpkg-query apt-cache apt-get find; do
        faulted status "$prog" --machine-status
        faulted dry "$prog" --dry-run --modules core,databases
        faulted dry "$prog" --dry-run --packages curl
        faulted real "$prog" --packages wget,curl
    done
    # Each program is called, so each fails somewhere.
    for prog in awk dpkg-query apt-cache apt-get find; do
        ((${FAULTED[$prog]-0} > 0)) || fail "no run met a fault of $prog"
    done
}
