# shellcheck disable=SC2034,SC2154,SC2016 # the libraries' state, set for them; bats' run sets $stderr; inner scripts in single quotes
load lib
load ../../../lib/locks.sh
load ../../../lib/machine.sh
load ../../../lib/history.sh
load ../../../lib/apt_run.sh

setup() {
    RUN_DIR=$BATS_TEST_TMPDIR
    APT_LISTS_DIR=$RUN_DIR/lists/ APT_ARCHIVES_DIR=$RUN_DIR/archives/ APT_STATUS_DIR=$RUN_DIR/dpkg
}

@test "run_child logged: the child's output reaches the terminal, the log copy and the capture; its status comes back" {
    LOG_COPY=$RUN_DIR/copy CAPTURE=$RUN_DIR/capture
    run run_child logged bash -c 'echo out; echo err >&2; exit 3'
    assert_failure 3
    assert_output $'out\nerr'
    assert_equal "$(<"$RUN_DIR/copy")" $'out\nerr'
    assert_equal "$(<"$RUN_DIR/capture")" $'out\nerr'
}

@test "run_apt runs the command in the user's language and logs its exit status" {
    keep_user_locale
    LC_ALL=C.UTF-8 keep_user_locale
    assert_equal "${USER_LOCALE[*]}" "env LC_ALL=C.UTF-8"
    run run_apt logged bash -c 'echo "$LC_ALL"; exit 4'
    assert_failure 4
    assert_output "C.UTF-8"
}

@test "a signal during the apt command reaches it as Ctrl-C; the run stops once it has ended, through the stop handler" {
    stopped() { echo "stopped by $STOP_SIGNAL"; exit 143; }
    stop_during() {
        start_apt_runs "$RUN_DIR" stopped
        run_apt logged bash -c 'trap "echo last words; exit 1" INT; kill -TERM "$1"; sleep 10 >/dev/null 2>&1 & wait' _ "$BASHPID"
    }
    local start=$SECONDS
    run --separate-stderr stop_during
    assert_failure 143
    assert_output $'last words\nstopped by TERM'
    assert_equal "$stderr" "tarnwick: interrupted by SIGTERM: apt ends the step under way, then the run stops"
    ((SECONDS - start < 8)) || fail "the child was not stopped"
}
