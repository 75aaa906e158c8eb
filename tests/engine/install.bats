#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# Real runs, as root, against the fixture: dpkg installs into the fixture's
# own root, never into the host.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() {
    release_lock
    remove_machine
}

@test "a real run without root is refused before anything happens" {
    local before
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --modules core
    assert_failure 4
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: installing needs root: run it with sudo, or add --dry-run to only see what would be done"
    assert_equal "$(snapshot)" "$before"
    [[ ! -e $FIX/log ]] || fail "a refused run wrote a log"
}

# A chroot or a fresh container may have no /proc, where coreutils cannot
# set a new file's mode after the fact (mkfifo -m): the run's pipes must not
# depend on it.
@test "a real run works where no /proc is mounted, as in a bare chroot" {
    # shellcheck disable=SC2016 # $0 is the inner bash's
    run --separate-stderr unshare --mount -- bash -c 'mount -t tmpfs none /proc && exec "$0" --packages wget' "$ENGINE"
    assert_success
    assert_line "  installed: wget"
    assert_equal "$(installed_version wget)" "1.21.3-1"
    grep -q "outcome: exit status 0" "$FIX/log/tarnwick.log" || fail "the log has no outcome: $(cat "$FIX/log/tarnwick.log")"
}

@test "missing and held packages are reported and skipped while the rest of the module installs" {
    run --separate-stderr "$ENGINE" --modules core
    assert_success
    assert_equal "$stderr" ""
    assert_line "  skipped, not in the package repositories: ghost"
    assert_line "  skipped, held: heldpkg"
    assert_line "  installed: wget"
    assert_line "  updated: curl"
    assert_line "  skipped: ghost (not in the package repositories), heldpkg (held)"
    assert_line "Totals: installed 1, updated 1, already current 1, skipped 2, failed 0"
    assert_equal "$(installed_version wget)" "1.21.3-1"
    assert_equal "$(installed_version curl)" "7.88.1-10+deb12u8"
    assert_equal "$(installed_version heldpkg)" "1.0-1"

    local log=$FIX/log/tarnwick.log
    assert [ -f "$log" ]
    run grep -c -e " outcome: exit status 0; installed 1, updated 1," "$log"
    assert_output 1
}

# After core installs wget, the next module still knows what the machine has:
# of "oldtool|localonly" it keeps the installed localonly rather than install
# oldtool, the first one the archive offers.
@test "an install in one module leaves what later modules know of the machine" {
    printf 'define_module node "Test node" "oldtool|localonly"\n' >"$FIX/engine/modules/node.sh"
    run --separate-stderr "$ENGINE" --modules core,node
    assert_success
    assert_line "  installed: wget"
    assert_line "  not needed: oldtool (localonly is used in its place)"
    assert_line "  already current: localonly"
    assert_equal "$(installed_version oldtool)" ""
}

@test "a package that fails is reported and the others of its module still install" {
    run --separate-stderr "$ENGINE" --packages broken,mediaok
    assert_failure 1
    assert_line "  the combined install failed (exit status 100); one package at a time:"
    assert_line "  installed: mediaok"
    assert_line "  failed: broken"
    assert_equal "$(installed_version mediaok)" "1.0-1"
    assert_equal "$(installed_version broken)" ""
    run grep -c " outcome: exit status 1; .*failed 1\$" "$FIX/log/tarnwick.log"
    assert_output 1
}

# A failing apt call fails the run even when the package asked for was
# installed: here dpkg cannot configure another package (its maintainer
# script has no interpreter in the fixture's root), or an apt hook fails.
@test "an apt call that fails fails the run, and the summary names it" {
    printf 'DPkg::Post-Invoke { "false"; };\n' >"$FIX/apt/etc/apt.conf.d/failing-hook"
    run --separate-stderr "$ENGINE" --packages curl,wget
    assert_failure 1
    assert_line "  updated: curl"
    assert_line "  installed: wget"
    assert_line "  failed: apt-get install curl wget (exit status 100)"
    assert_equal "$(installed_version wget)" "1.21.3-1"
    rm "$FIX/apt/etc/apt.conf.d/failing-hook"

    local status=$FIX/root/var/lib/dpkg/status info=$FIX/root/var/lib/dpkg/info
    printf 'Package: netish\nStatus: install ok half-configured\nArchitecture: all\nVersion: 1.0-1\nMaintainer: x\nDescription: x\n\n' >>"$status"
    : >"$info/netish.list"
    printf '#!/bin/sh\nexit 0\n' >"$info/netish.postinst"
    chmod 0755 "$info/netish.postinst"
    run --separate-stderr "$ENGINE" --packages mediaok
    assert_failure 1
    assert_line "  dpkg has left these packages partly installed: netish (half-configured)"
    assert_line "  installed: mediaok"
    assert_line "  failed: repairing broken packages (exit status 100; partly installed: netish (half-configured)), apt-get install mediaok (exit status 100; partly installed: netish (half-configured))"
    assert_line "Totals: installed 1, updated 0, already current 0, skipped 0, failed 2"
    assert_equal "$(installed_version mediaok)" "1.0-1"
    run grep -c " outcome: exit status 1; .*failed [12]\$" "$FIX/log/tarnwick.log"
    assert_output 2
}

# Debian keeps apt's term.log and syslog as root:adm 0640: the adm group
# reads them. Without a group adm (here /etc/group without it, in a mount
# namespace of the run's own), the log is root's alone.
@test "the log is root:adm with mode 0640, root:root without adm, and keeps what it holds" {
    local log=$FIX/log/tarnwick.log
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_equal "$(stat -c '%U:%G %a' "$log")" "root:adm 640"

    chown root:root "$log"
    chmod 0600 "$log"
    local earlier
    earlier=$(cat "$log")
    grep -v '^adm:' /etc/group >"$FIX/group"
    # shellcheck disable=SC2016 # the inner shell's arguments
    run --separate-stderr unshare --mount -- sh -c 'mount --bind "$1" /etc/group && exec "$2" --packages wget' \
        sh "$FIX/group" "$ENGINE"
    assert_success
    assert_equal "$(stat -c '%U:%G %a' "$log")" "root:root 640"
    assert_equal "$(head -c "${#earlier}" "$log")" "$earlier"
    run grep -c " ---- run of " "$log"
    assert_output 2

    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_equal "$(stat -c '%U:%G %a' "$log")" "root:adm 640"
}

@test "a run waits while another package manager holds the package-lists lock" {
    local lock=$FIX/apt/state/lists/lock
    hold_lock "$lock" 3
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_line "Waiting up to 20s for $lock (process $HOLDER perl)."
    assert_equal "$(installed_version wget)" "1.21.3-1"
    assert [ -e "$lock" ]
}

@test "a run gives up on a dpkg lock after lock_timeout and leaves the lock file alone" {
    local lock=$FIX/root/var/lib/dpkg/lock-frontend
    sed -i 's/^lock_timeout = .*/lock_timeout = 2/' "$FIX/engine/config/tarnwick.conf"
    hold_lock "$lock" 60
    run --separate-stderr "$ENGINE" --packages wget
    assert_failure 6
    assert_equal "$stderr" "tarnwick: gave up after waiting 2s for $lock (process $HOLDER perl); the lock file is left alone: run again once that package manager has finished"
    assert_equal "$(installed_version wget)" ""
    assert [ -e "$lock" ]
    run grep -c " outcome: exit status 6" "$FIX/log/tarnwick.log"
    assert_output 1
}

@test "a run whose log cannot be written says so and installs all the same" {
    sed -i "s|^log_file = .*|log_file = $FIX/not-a-directory/tarnwick.log|" "$FIX/engine/config/tarnwick.conf"
    : >"$FIX/not-a-directory"
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_equal "$stderr" "tarnwick: cannot write the log $FIX/not-a-directory/tarnwick.log; this run is not logged"
    assert_line "  installed: wget"
    assert_equal "$(installed_version wget)" "1.21.3-1"
}

# With lock_progress = 1 the wait reports itself every second or so; each
# report names the holder and counts the time left down from lock_timeout.
# The lock is released once two reports have come.
@test "a long wait for a lock says that it still waits, for whom and for how long at most" {
    local lock=$FIX/root/var/lib/dpkg/lock-frontend out=$FIX/engine-output lock_holder engine_pid line left last=21 reports=0 i
    printf 'lock_progress = 1\n' >>"$FIX/engine/config/tarnwick.conf"
    hold_lock "$lock" 60
    lock_holder=$HOLDER
    "$ENGINE" --packages wget >"$out" 2>&1 3>&- &
    engine_pid=$!
    for ((i = 0; i < 150; i++)); do
        (($(grep -c '^Still waiting for ' "$out") >= 2)) && break
        sleep 0.2
    done
    release_lock
    wait "$engine_pid" || fail "the engine ended with status $?: $(cat "$out")"
    mapfile -t lines <"$out"
    output=$(cat "$out")
    assert_line "Waiting up to 20s for $lock (process $lock_holder perl)."
    for line in "${lines[@]}"; do
        [[ $line == "Still waiting for "* ]] || continue
        [[ $line =~ ^"Still waiting for $lock (process $lock_holder perl); "([0-9]+)"s left."$ ]] ||
            fail "unexpected progress line: $line"
        left=${BASH_REMATCH[1]}
        ((left < last)) || fail "the time left does not count down: $left after $last"
        last=$left reports=$((reports + 1))
    done
    ((reports >= 2)) || fail "$reports progress lines in: $output"
    assert_equal "$(installed_version wget)" "1.21.3-1"
    run grep -c " Still waiting for $lock" "$FIX/log/tarnwick.log"
    assert_output "$reports"
}

# The terminal gets apt's output as it comes, carriage returns and all; the
# log keeps the final state of each line. Each run starts its part of the log
# with a line that names the command and the time.
@test "the log opens each run with its command and time and folds dpkg's progress" {
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    # Now dpkg's database holds files, so it counts them with progress.
    run --separate-stderr "$ENGINE" --packages mediaok
    assert_success
    assert_output --partial $'\r(Reading database ... 50%'

    local log=$FIX/log/tarnwick.log stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{4}'
    run grep -c $'\r' "$log"
    assert_output 0
    run grep -E " ---- run of " "$log"
    assert_line --index 0 --regexp "^$stamp ---- run of $ENGINE --packages wget, started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [A-Z]+\$"
    assert_line --index 1 --regexp "^$stamp ---- run of $ENGINE --packages mediaok, started "
    assert_regex "$(head -n 1 "$log")" "^$stamp ---- run of $ENGINE --packages wget, "
    run grep -E '^\(Reading database' "$log"
    assert_line --index 1 --regexp '^\(Reading database \.\.\. [0-9]+ (files and directories|file or directory) currently installed\.\)$'
}
