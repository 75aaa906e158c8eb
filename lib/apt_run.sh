# shellcheck shell=bash
# shellcheck disable=SC2034 # the run's state is read by the files that load this one
# Running apt under signals during a real run.
#
# A signal that ends a real run (SIGINT from Ctrl-C, SIGHUP from a terminal
# that closes, SIGTERM) does not end the engine at once. apt-get runs dpkg on
# a pseudo-terminal of its own, in a process session of its own, so a signal
# sent to the terminal's process group reaches apt-get but never dpkg or a
# maintainer script. Given SIGINT, apt-get lets the dpkg call under way end
# and then stops; SIGHUP it ignores while dpkg runs, and SIGTERM kills it at
# once and leaves dpkg running on its own. So whichever of the three comes,
# the engine asks its apt child to stop as Ctrl-C in its terminal would,
# waits for it, and then stops the run (the STOP_HANDLER that start_apt_runs
# names: it says what was done, then exits with 128 + the signal). A signal
# between apt calls stops the run at once.
STOP_SIGNAL=""  # the first such signal, e.g. INT
STOPPING=""     # set once the run has begun to end
CHILD=""        # the apt command under way
STOP_HANDLER="" # the function that ends a stopped run
RUN_DIR=""      # a real run's private directory (its pipes)
TERMINAL_IN=""  # the terminal, for apt calls that ask questions
CAPTURE=""      # a file that also gets apt's output, when set

# The language the user speaks: apt and dpkg talk to the user in it, while
# the engine itself matches and parses in the C locale.
USER_LOCALE=()

# keep_user_locale: USER_LOCALE, from the environment as the engine found it.
keep_user_locale() {
    if [[ -n ${LC_ALL+set} ]]; then
        USER_LOCALE=(env "LC_ALL=$LC_ALL")
    else
        USER_LOCALE=(env -u LC_ALL)
    fi
}

# start_apt_runs DIR HANDLER: what running apt needs during a real run: DIR,
# the run's private directory, the terminal for interactive apt calls, and
# the signal traps; HANDLER is the function that ends a run a signal stopped.
start_apt_runs() {
    RUN_DIR=$1 STOP_HANDLER=$2
    { exec {TERMINAL_IN}<&0; } 2>/dev/null || exec {TERMINAL_IN}</dev/null
    trap 'on_signal INT' INT
    trap 'on_signal HUP' HUP
    trap 'on_signal TERM' TERM
}

# on_signal NAME: the trap of INT, HUP and TERM during a real run.
on_signal() {
    if [[ -z $STOP_SIGNAL ]]; then
        STOP_SIGNAL=$1
        [[ -z $CHILD ]] || warn "interrupted by SIG$1: apt ends the step under way, then the run stops"
    fi
    if [[ $CHILD == [0-9]* ]]; then
        kill -INT "$CHILD" 2>/dev/null || true
    elif [[ -n $CHILD ]]; then
        return 0
    elif [[ -z $STOPPING ]]; then
        "$STOP_HANDLER"
    fi
}

# wait_for PID: waits until the child PID has ended, however many signals
# interrupt the wait (such a wait returns a status above 128 while the child
# still runs); returns the child's exit status. It waits for that pid
# alone: `wait -n` with a pid whose end bash has already taken waits for
# any other child instead, such as the log's filter, which never ends first.
wait_for() {
    local pid=$1 rc
    while :; do
        rc=0
        wait "$pid" || rc=$?
        if ((rc > 128)) && kill -0 "$pid" 2>/dev/null; then
            continue
        fi
        return "$rc"
    done
}

# child_exec COMMAND...: in a child of the engine, runs the command with
# SIGINT and SIGQUIT as a terminal's foreground command has them (bash makes
# a command it starts in the background ignore them) and without the log's
# pipe, so that a service that a package starts cannot hold it open.
child_exec() {
    trap - INT QUIT
    without_log "$@"
}

# without_log COMMAND...: in a child, runs the command in its place with the
# log's pipe closed.
without_log() {
    [[ -z $LOG_FD ]] || exec {LOG_FD}>&-
    exec "$@"
}

# run_child MODE COMMAND...: runs the command as a child and waits for it;
# returns its exit status. "interactive": on the terminal; "logged": no
# input, its output to the terminal and to the log (and to the file CAPTURE
# when set) through tee, which ignores the signals, so that what apt prints
# up to its end still arrives after a Ctrl-C.
run_child() {
    local mode=$1 rc=0 pipe=$RUN_DIR/output out tee_pid=""
    shift
    CHILD=starting
    if [[ $mode == interactive ]]; then
        (child_exec "$@") <&"$TERMINAL_IN" &
        CHILD=$!
    else
        [[ -p $pipe ]] || (umask 077 && mkfifo -- "$pipe")
        # The engine holds the pipe open until both ends have their process,
        # so that neither open can wait for ever.
        exec {out}<>"$pipe"
        (trap '' INT HUP TERM && without_log tee -p -a -- "$LOG_COPY" ${CAPTURE:+"$CAPTURE"}) <"$pipe" {out}>&- &
        tee_pid=$!
        (child_exec "$@") </dev/null >&"$out" 2>&1 {out}>&- &
        CHILD=$!
        exec {out}>&-
    fi
    # A signal that came while the child started stops it now.
    [[ -z $STOP_SIGNAL ]] || kill -INT "$CHILD" 2>/dev/null || true
    wait_for "$CHILD" || rc=$?
    CHILD=""
    [[ -z $tee_pid ]] || wait_for "$tee_pid" || true
    return "$rc"
}

# run_apt MODE COMMAND...: waits for the package locks, then runs an apt
# command (run_child); when it fails because another package manager took a
# lock in the meantime, waits and tries again, within lock_timeout. apt
# speaks in the user's language. After a signal the run stops here, once the
# command has ended. Returns the command's exit status.
run_apt() {
    local mode=$1 deadline=$((SECONDS + LOCK_TIMEOUT)) rc
    shift
    while :; do
        wait_for_locks "$deadline"
        rc=0
        run_child "$mode" "${USER_LOCALE[@]}" "$@" || rc=$?
        log_line "exit status $rc"
        [[ -z $STOP_SIGNAL ]] || "$STOP_HANDLER"
        if ((rc != 0)) && lock_taken && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
}
