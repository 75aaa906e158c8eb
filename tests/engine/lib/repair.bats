# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/locks.sh
load ../../../lib/machine.sh
load ../../../lib/history.sh
load ../../../lib/apt_run.sh
load ../../../lib/repair.sh

@test "an interrupted dpkg run is finished first: a dry run shows dpkg's command, names what it holds and goes on to apt's simulation" {
    DPKG_ADMIN=$BATS_TEST_TMPDIR/admin
    mkdir -p "$DPKG_ADMIN/updates"
    run dpkg_interrupted
    assert_failure
    : >"$DPKG_ADMIN/updates/0003"
    run dpkg_interrupted
    assert_success
    # dpkg's view: midway unpacked by the interrupted run; apt's simulation
    # reads the status file and finds nothing to repair.
    mkdir -p "$BATS_TEST_TMPDIR/bin"
    printf '#!/bin/sh\nprintf "unpacked midway\\ninstalled other\\nhalf-configured late\\n"\n' >"$BATS_TEST_TMPDIR/bin/dpkg-query"
    printf '#!/bin/sh\necho "0 upgraded, 0 newly installed"\n' >"$BATS_TEST_TMPDIR/bin/apt-get"
    chmod +x "$BATS_TEST_TMPDIR/bin/dpkg-query" "$BATS_TEST_TMPDIR/bin/apt-get"
    PATH=$BATS_TEST_TMPDIR/bin:$PATH
    local dpkg
    eval "$(apt-config shell dpkg Dir::Bin::dpkg/f)"
    local -a failed=() touched=()
    local repaired
    repair_broken 1 failed repaired touched >"$BATS_TEST_TMPDIR/out"
    run cat "$BATS_TEST_TMPDIR/out"
    assert_line "dpkg was interrupted: it finishes its work first"
    assert_line --regexp "^  would run: ${dpkg:-/usr/bin/dpkg} (.* )?--configure -a\$"
    refute_output --partial "Broken packages first"
    assert_equal "$repaired" 1
    assert_equal "${touched[*]}" "midway late"
    assert_equal "${#failed[@]}" 0
    assert [ -e "$DPKG_ADMIN/updates/0003" ]
}

@test "a failing repair simulation stops the run, naming apt's status" {
    DPKG_ADMIN=$BATS_TEST_TMPDIR/admin
    mkdir -p "$DPKG_ADMIN/updates"
    failing_standin "$BATS_TEST_TMPDIR/bin" apt-get 100
    local -a work
    local out
    run --separate-stderr repair_plan 0 work out
    assert_failure 1
    assert_equal "$stderr" 'tarnwick: apt cannot repair the broken packages (exit status 100): run "sudo apt-get --fix-broken install" to see why, then run this again'
}
