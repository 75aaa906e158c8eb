# shellcheck disable=SC2034,SC2154,SC2153 # the libraries' state, set for them; bats' run sets $stderr; HOLDER is the fixture's
load lib
load ../../../lib/machine.sh
load ../../../lib/locks.sh
load ../fixture

setup() {
    FIX=$BATS_TEST_TMPDIR
    APT_LISTS_DIR=$FIX/lists/ APT_ARCHIVES_DIR=$FIX/archives/ APT_STATUS_DIR=$FIX/dpkg
    mkdir -p "$APT_LISTS_DIR" "$APT_ARCHIVES_DIR" "$APT_STATUS_DIR"
}

teardown() {
    release_lock
}

@test "held_lock names the file and the process that holds it; free locks give nothing" {
    local holder
    held_lock holder
    assert_equal "$holder" ""
    hold_lock "$APT_STATUS_DIR/lock-frontend" 30
    held_lock holder
    assert_equal "$holder" "$APT_STATUS_DIR/lock-frontend (process $HOLDER perl)"
    run lock_taken
    assert_success
}

@test "without /proc the lock check says so once and leaves the waiting to apt" {
    # shellcheck disable=SC2016 # the inner shell's own script
    run --separate-stderr unshare --mount --propagation private bash -c '
        umount -l /proc || exit 99
        source "$1/output.sh" && source "$1/machine.sh" && source "$1/locks.sh"
        APT_LISTS_DIR=$2/lists/ APT_ARCHIVES_DIR=$2/archives/ APT_STATUS_DIR=$2/dpkg
        rc=0; held_lock holder || rc=$?
        echo "held_lock: $rc"
        wait_for_locks $((SECONDS + 5))
        wait_for_locks $((SECONDS + 5))
        lock_taken || echo "not taken"' _ "$LIB_DIR" "$FIX"
    assert_success
    assert_output "held_lock: 2
Cannot see who holds the package locks (/proc/locks cannot be read); apt waits up to 300s for them itself.
not taken"
}

@test "wait_for_locks gives up at the deadline, naming the holder, and leaves the lock file" {
    hold_lock "$APT_LISTS_DIR/lock" 30
    LOCK_TIMEOUT=1
    run --separate-stderr wait_for_locks $((SECONDS + 1))
    assert_failure 6
    assert_line "Waiting up to 1s for ${APT_LISTS_DIR}lock (process $HOLDER perl)."
    assert_equal "$stderr" "tarnwick: gave up after waiting 1s for ${APT_LISTS_DIR}lock (process $HOLDER perl); the lock file is left alone: run again once that package manager has finished"
    [[ -e $APT_LISTS_DIR/lock ]]
}
