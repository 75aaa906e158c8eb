#!/usr/bin/env bats
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own: ENGINE_PID is the test's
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
    # slowpre's preinst takes a few seconds, in apt's unpack call; its configure
    # call comes after.
    add_script_package slowpre ': >"$DPKG_ROOT/slowpre-configured"' "" \
        ': >"$DPKG_ROOT/slowpre-started"; sleep 5'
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
    ((${#LOAD[@]} == 0)) || kill "${LOAD[@]}" 2>/dev/null || true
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

LOAD=()

# busy_cores SECONDS: one busy loop on every core, each ending after SECONDS
# at the latest (teardown ends them sooner).
busy_cores() {
    local core
    for ((core = 0; core < $(nproc); core++)); do
        timeout "$1" sh -c 'while :; do :; done' >/dev/null 2>&1 3>&- &
        LOAD+=($!)
    done
}

# dpkg_calls: how many times dpkg has started in the fixture's root.
dpkg_calls() { grep -c ' startup ' "$FIX/apt/log/dpkg.log" || true; }

# stop_in_preinst SIGNAL TARGET STATUS: the signal sent to TARGET ("group"
# or "engine") during slowpre's preinst, in apt's unpack call: no dpkg call
# starts after it, the run ends with STATUS within the preinst's time plus
# a few seconds, and the next run configures what was left.
stop_in_preinst() {
    local signal=$1 target=$2 expected=$3 rc=0 calls sent
    core_catalogue slowpre wget mediaok
    start_engine --modules core
    wait_until 60 "slowpre's preinst to start" test -e "$FIX/root/slowpre-started"
    calls=$(dpkg_calls)
    sent=$SECONDS
    if [[ $target == group ]]; then
        kill -s "$signal" -- "-$ENGINE_PID"
    else
        kill -s "$signal" "$ENGINE_PID"
    fi
    wait_until 30 "the engine to end after SIG$signal" engine_ended
    # The preinst had at most 5 s left.
    ((SECONDS - sent <= 5 + 4)) || fail "the run ended $((SECONDS - sent))s after SIG$signal"
    wait "$ENGINE_PID" || rc=$?
    ENGINE_PID=""
    assert_equal "$rc" "$expected"
    assert_equal "$(dpkg_calls)" "$calls"
    assert [ -z "$(run_processes)" ]
    [[ ! -e $FIX/root/slowpre-configured ]] || fail "slowpre was configured after the stop"
    output=$(tr -d "\r" <"$FIX/engine-output")
    mapfile -t lines <<<"$output"
    assert_line "Interrupted by SIG$signal: the run stopped before its end, once its apt command had ended."
    assert_line --regexp '^  not done: slowpre, wget, mediaok$'
    assert_line --regexp '^  left unpacked but not configured: .*slowpre \(unpacked\)'
    assert_line '  the next run configures them first (so does "sudo dpkg --configure -a")'
    run tail -n 1 "$FIX/log/tarnwick.log"
    assert_output --regexp " outcome: exit status $expected, stopped by SIG$signal; .*not done 3\$"

    run timeout 120 "$ENGINE" --modules core
    assert_success
    refute_output --partial "syntax error"
    # apt names them in an order of its own.
    assert_line --regexp '^  repaired first: (mediaok|slowpre|wget), (mediaok|slowpre|wget), (mediaok|slowpre|wget)$'
    assert_line "  already current: slowpre, wget, mediaok"
    [[ -e $FIX/root/slowpre-configured ]] || fail "the next run did not configure slowpre"
    assert_equal "$(installed_version slowpre)" "1.0-1"
    assert_equal "$(installed_version wget)" "1.21.3-1"
}

@test "Ctrl-C during a preinst of apt's unpack call: no dpkg call starts after it, 130, and the next run configures what was left" {
    stop_in_preinst INT group 130
}

@test "a closed terminal during a preinst of apt's unpack call: no dpkg call starts after it, 129" {
    stop_in_preinst HUP group 129
}

@test "SIGTERM to the engine alone during a preinst of apt's unpack call: no dpkg call starts after it, 143" {
    stop_in_preinst TERM engine 143
}

@test "thirty real runs with a log, beside a busy loop on every core, each end within their deadline" {
    core_catalogue wget
    busy_cores 170
    local i rc last
    for ((i = 1; i <= 30; i++)); do
        rc=0
        timeout -k 2 40 "$ENGINE" --packages wget >"$FIX/run-output" 2>&1 </dev/null 3>&- || rc=$?
        ((rc == 0)) || fail "run $i ended with status $rc (124: it hung): $(cat "$FIX/run-output")"
        last=$(tail -n 1 "$FIX/log/tarnwick.log")
        [[ $last == *" outcome: exit status 0; installed 1, "* ]] || fail "run $i logged last: $last"
        dpkg --root="$FIX/root" --log="$FIX/apt/log/dpkg.log" --purge wget >/dev/null
    done
    assert_equal "$(grep -c ' outcome: ' "$FIX/log/tarnwick.log")" 30
}

# fresh_run_machine: a new machine whose runs refresh the lists and install
# three packages.
fresh_run_machine() {
    remove_machine
    make_machine
    allow_scripts
    core_catalogue wget curl mediaok
    printf 'lists_max_age = 0\n' >>"$FIX/engine/config/tarnwick.conf"
}

@test "Ctrl-C while the lists refresh: apt-get update ends at once, and the run with 130" {
    # A second source whose index is a pipe no one writes: apt's file
    # method waits on it, so the refresh is under way when the signal comes.
    fresh_run_machine
    mkdir "$FIX/stuck"
    mkfifo "$FIX/stuck/Packages"
    printf 'deb [trusted=yes] file:%s ./\n' "$FIX/stuck" >>"$FIX/apt/etc/sources.list"
    start_engine --modules core
    wait_until 20 "apt-get update to start" grep -q '^Refreshing the package lists' "$FIX/engine-output"
    sleep 1
    kill -s INT -- "-$ENGINE_PID"
    wait_until 20 "the engine to end after SIGINT during the refresh" engine_ended
    local rc=0
    wait "$ENGINE_PID" || rc=$?
    ENGINE_PID=""
    assert_equal "$rc" 130
    [[ -z $(run_processes) ]] || fail "processes left: $(run_processes)"
    assert_equal "$(grep -c ' outcome: exit status 130, stopped by SIGINT' "$FIX/log/tarnwick.log")" 1
}

@test "SIGINT, SIGHUP and SIGTERM at random moments of a run: each run ends with 128 + the signal or its own status, as its log says" {
    local seed=${SIGNALS_SEED:-$$} i rc own start took delay signal number target log last
    RANDOM=$seed
    fresh_run_machine
    start=$EPOCHREALTIME
    rc=0
    timeout 120 "$ENGINE" --modules core >/dev/null 2>&1 </dev/null 3>&- || rc=$?
    own=$rc
    # The run's length in milliseconds: the signals fall within it.
    took=$(((${EPOCHREALTIME/./} - ${start/./}) / 1000))
    for ((i = 1; i <= 12; i++)); do
        fresh_run_machine
        log=$FIX/log/tarnwick.log
        delay=$((RANDOM % (took + 1)))
        case $((RANDOM % 3)) in
            0) signal=INT number=2 target=group ;;
            1) signal=HUP number=1 target=group ;;
            *) signal=TERM number=15 target=engine ;;
        esac
        local what="run $i (seed $seed): SIG$signal to the $target after ${delay}ms of ${took}ms"
        start_engine --modules core
        sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
        if [[ $target == group ]]; then
            kill -s "$signal" -- "-$ENGINE_PID" 2>/dev/null || true
        else
            kill -s "$signal" "$ENGINE_PID" 2>/dev/null || true
        fi
        wait_until 60 "the engine to end: $what" engine_ended
        rc=0
        wait "$ENGINE_PID" || rc=$?
        ENGINE_PID=""
        [[ -z $(run_processes) ]] || fail "$what: processes left: $(run_processes)"
        last=""
        [[ ! -e $log ]] || last=$(grep ' outcome: ' "$log" || true)
        if ((rc == 128 + number)); then
            # A signal before the traps were set ends the engine before its log.
            [[ -z $last || $last == *" outcome: exit status $rc, stopped by SIG$signal"* ]] ||
                fail "$what: status $rc, but the log says: $last"
        elif ((rc == own)); then
            [[ $last == *" outcome: exit status $own;"* ]] || fail "$what: status $rc, but the log says: $last"
            ! grep -q 'Interrupted by' "$FIX/engine-output" || fail "$what: an interruption shown, and status $rc"
        else
            fail "$what: status $rc; its output: $(cat "$FIX/engine-output")"
        fi
        [[ ! -e $log ]] || (($(grep -c ' outcome: ' "$log") <= 1)) || fail "$what: more than one outcome logged"
    done
}


# shellcheck disable=SC2016 # the inner script's own variables
@test "a process that a child leaves behind with the output's pipe open delays run_child by a bounded time" {
    run timeout 30 bash -c '
        set -Eeuo pipefail
        for file in wait output apt_run; do source "$1/lib/$file.sh"; done
        RUN_DIR=$(mktemp -d) DRAIN_SECONDS=2
        start=$SECONDS rc=0
        run_child logged sh -c "sleep 20 & echo \$! >\"$RUN_DIR/pid\"; echo from the child; exit 3" || rc=$?
        kill "$(cat "$RUN_DIR/pid")"
        echo "status $rc after $((SECONDS - start))s"
        rm -rf -- "$RUN_DIR"' _ "$ENGINE_SOURCE"
    assert_success
    assert_line "from the child"
    assert_line "tarnwick: the copy of apt's output did not end within 2s of its input's end (a process that apt started keeps it open); not waiting for it"
    assert_line --regexp "^status 3 after [23]s$"
}

# The copy of apt's output ends while the engine waits for apt, so its
# status is reaped before the engine asks for it; all the while the log's
# filter runs on, its pipe held open by the engine itself.
# shellcheck disable=SC2016 # the inner script's own variables
@test "waiting for a child that ended while another was waited for returns its status at once, beside a reader that never ends" {
    busy_cores 60
    run timeout 40 bash -c '
        set -Eeuo pipefail
        source "$1/lib/wait.sh"
        dir=$(mktemp -d)
        mkfifo "$dir/log"
        exec {held}<>"$dir/log"
        (exec cat {held}>&- >/dev/null) <"$dir/log" &
        for ((i = 0; i < 300; i++)); do
            (exit 4) &
            copy=$!
            (exit 3) &
            command=$!
            rc=0 && wait_for "$command" || rc=$?
            ((rc == 3)) || { echo "run $i: the command: $rc"; exit 1; }
            rc=0 && wait_for "$copy" || rc=$?
            ((rc == 4)) || { echo "run $i: the copy: $rc"; exit 1; }
        done
        exec {held}>&-
        rm -rf -- "$dir"
        echo "300 waits"' _ "$ENGINE_SOURCE"
    assert_success
    assert_output "300 waits"
}

@test "where the run's directory cannot run programs, a run still installs, and says that a stop waits for apt's end" {
    core_catalogue wget
    mkdir "$FIX/noexec"
    mount -t tmpfs -o noexec,mode=0755 tmpfs "$FIX/noexec" || skip "cannot mount a tmpfs here"
    run env TMPDIR="$FIX/noexec" timeout 60 "$ENGINE" --packages wget
    umount "$FIX/noexec"
    assert_success
    assert_line --regexp "^tarnwick: cannot run a program from $FIX/noexec/tarnwick-run\.[A-Za-z0-9]+ \(mounted noexec\?\): a stop ends the run once apt has ended, not at apt's next dpkg call\$"
    assert_line "  installed: wget"
    assert_equal "$(installed_version wget)" "1.21.3-1"
}
