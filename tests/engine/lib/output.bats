# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/history.sh
load ../../../lib/apt_run.sh

@test "quoted gives words as a shell reads them back" {
    local -a cases=(
        "curl|curl"
        "a b|a\\ b"
        "it's|it\\'s"
        "x=1,y:/p_q-r.s@%+|x=1,y:/p_q-r.s@%+"
        "|''"
    )
    local case
    for case in "${cases[@]}"; do
        assert_equal "$(quoted "${case%%|*}")" "${case#*|}"
    done
    assert_equal "$(quoted apt-get install -- 'a b')" "apt-get install -- a\\ b"
}

@test "die prints the message on stderr and exits with its status" {
    run --separate-stderr die 9 "the lists kept changing"
    assert_failure 9
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: the lists kept changing"
}

@test "the log keeps each line's final state and its header; closing it waits for the filter" {
    local dir
    dir=$(mktemp -d)
    mkdir "$dir/run"
    start_log "$dir/log/tarnwick.log" "$dir/run" "first header" "second header"
    say $'Reading database ... 5%\rReading database ... 100%\r\r'
    warn "careful"
    close_log
    assert_equal "$LOG_FD" ""
    run sed -E 's/^[0-9T:+-]+ //' "$dir/log/tarnwick.log"
    assert_output $'first header\nsecond header\nReading database ... 100%\nwarning: careful'
    assert_equal "$(stat -c %a "$dir/log/tarnwick.log")" 640
    rm -rf -- "$dir"
}

@test "a log that cannot be written is said once, and the run goes on unlogged" {
    run --separate-stderr start_log /proc/no-such-dir/tarnwick.log "$BATS_TEST_TMPDIR" header
    assert_success
    assert_equal "$stderr" "tarnwick: cannot write the log /proc/no-such-dir/tarnwick.log; this run is not logged"
}
