# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/locks.sh
load ../../../lib/machine.sh
load ../../../lib/repair.sh

@test "an interrupted dpkg run stops a run before any repair, saying what to run" {
    DPKG_ADMIN=$BATS_TEST_TMPDIR/admin
    mkdir -p "$DPKG_ADMIN/updates"
    run dpkg_interrupted
    assert_failure
    : >"$DPKG_ADMIN/updates/0003"
    run dpkg_interrupted
    assert_success
    local -a work
    local out
    run --separate-stderr repair_plan 1 work out
    assert_failure 1
    assert_equal "$stderr" 'tarnwick: a real run would stop here: dpkg was interrupted, and apt changes nothing until dpkg has finished: run "sudo dpkg --configure -a", then run this again'
    run --separate-stderr repair_plan 0 work out
    assert_equal "$stderr" 'tarnwick: dpkg was interrupted, and apt changes nothing until dpkg has finished: run "sudo dpkg --configure -a", then run this again'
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
