#!/usr/bin/env bats
# A run that a signal stops: Ctrl-C (SIGINT to the terminal's process
# group), a closed terminal (SIGHUP to the group) or SIGTERM to the engine
# alone, each while a package's postinst is running. apt ends that step, the
# engine waits for it, starts nothing more, says what was done and what was
# not, and ends with 128 + the signal, leaving no apt or dpkg process behind.

load fixture
load slow

# shellcheck disable=SC2016 # the postinst scripts' own variables
setup_file() {
    setup_repository
    # slowpost's postinst takes a few seconds; later, of a later module,
    # needs it configured before it is even unpacked, so that apt leaves it
    # to a dpkg call of its own after slowpost's (in one dpkg call apt would
    # let dpkg finish it too).
    add_script_package slowpost 'echo "slowpost: configuring"; : >"$DPKG_ROOT/slowpost-started"; sleep 3; echo "slowpost: configured"'
    add_script_package later ': >"$DPKG_ROOT/later-configured"' "Pre-Depends: slowpost"
}
teardown_file() { teardown_repository; }
setup() {
    make_machine
    allow_scripts
    printf 'define_module core "Core Tools" slowpost\n' >"$FIX/engine/modules/core.sh"
    printf 'define_module development "Development" later\n' >"$FIX/engine/modules/development.sh"
    printf 'define_module python "Python" wget\n' >"$FIX/engine/modules/python.sh"
}
teardown() {
    [[ -z ${ENGINE_PID-} ]] || kill -KILL -- "-$ENGINE_PID" 2>/dev/null || true
    remove_machine
}

engine_ended() { ! kill -0 "$ENGINE_PID" 2>/dev/null; }
none_left() { [[ -z $(run_processes) ]]; }

# interrupt SIGNAL TARGET STATUS: a run of three modules, the signal sent to
# TARGET ("group" or "engine") while slowpost's postinst runs.
interrupt() {
    local signal=$1 target=$2 expected=$3 rc=0 log=$FIX/log/tarnwick.log
    start_engine --modules core,development,python
    wait_until 60 "slowpost's postinst to start" test -e "$FIX/root/slowpost-started"
    if [[ $target == group ]]; then
        kill -s "$signal" -- "-$ENGINE_PID"
    else
        kill -s "$signal" "$ENGINE_PID"
    fi
    wait_until 60 "the engine to end after SIG$signal" engine_ended
    wait "$ENGINE_PID" || rc=$?
    ENGINE_PID=""
    output=$(tr -d "\r" <"$FIX/engine-output")
    mapfile -t lines <<<"$output"
    assert_equal "$rc" "$expected"
    assert [ -z "$(run_processes)" ]

    # apt let the postinst end, and what it printed still came through.
    assert_line "slowpost: configured"
    assert_line "Interrupted by SIG$signal: the run stopped before its end, once its apt command had ended."
    assert_line "  installed: slowpost"
    assert_line --regexp "^  not done: (later, wget|later)\$"
    [[ ! -e $FIX/root/later-configured ]] || fail "the later module's package was configured"
    assert_equal "$(installed_version later)" ""
    refute_output --partial "not a child of this shell"
    run grep -c "slowpost: configured" "$log"
    assert_output 1
    run tail -n 1 "$log"
    assert_output --regexp " outcome: exit status $expected, stopped by SIG$signal; installed 1, .*, not done [12]\$"
}

@test "Ctrl-C (SIGINT to the process group) during a postinst stops the run with 130 once apt has ended" {
    interrupt INT group 130
}

@test "a closed terminal (SIGHUP to the process group) during a postinst stops the run with 129" {
    interrupt HUP group 129
}

@test "SIGTERM to the engine alone during a postinst stops apt too, and the run with 143" {
    interrupt TERM engine 143
}
