# shellcheck disable=SC2034,SC2154,SC2016 # the libraries' state, set for them; bats' run sets $stderr; inner scripts in single quotes
load lib
load ../../../lib/locks.sh
load ../../../lib/machine.sh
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

@test "after a signal the run stops once the apt command has ended, through the stop handler" {
    stopped() { echo "stopped by $STOP_SIGNAL"; exit 130; }
    STOP_HANDLER=stopped STOP_SIGNAL=INT
    run run_apt logged echo "apt's last words"
    assert_failure 130
    assert_output "apt's last words"$'\n'"stopped by INT"
}
