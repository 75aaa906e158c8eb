# shellcheck shell=bash
# shellcheck disable=SC2034 # the run's state is read by the files that load this one
# Running apt under signals during a real run.
#
# A signal that ends a real run (SIGINT from Ctrl-C, SIGHUP from a terminal
# that closes, SIGTERM) does not end the engine at once. apt-get runs dpkg on
# a pseudo-terminal of its own, in a process session of its own, so a signal
# sent to the terminal's process group reaches apt-get but never dpkg or a
# maintainer script; SIGTERM would kill apt-get at once and leave dpkg
# running on its own, and SIGHUP it ignores. One install runs dpkg several
# times (unpack, configure, more for pre-dependencies and triggers), and
# apt's own Pre-Invoke hooks run once per install, not per dpkg call. So the
# engine hands apt a guard in place of dpkg (DPKG_GUARD): once the run is
# asked to stop (the file STOP_FILE exists), the guard refuses to start
# dpkg, and apt ends at its next dpkg call; the call under way ends. The
# engine also sends its apt child SIGINT, as Ctrl-C in its terminal would,
# so that a download or a refresh ends at once; it waits for the child, and
# then stops the run (the STOP_HANDLER that start_apt_runs names: it says
# what was done, then exits with 128 + the signal). A signal between apt
# calls stops the run at once.
STOP_SIGNAL=""  # the first such signal, e.g. INT
STOPPING=""     # set once the run has begun to end
CHILD=""        # the apt command under way
CHILD_STOP=INT  # the signal that asks it to stop; none for dpkg itself
STOP_FILE=""    # exists once the run is asked to stop
DPKG_GUARD=""   # the program apt runs as dpkg during a real run
CHILD_RUNS=0    # apt commands started, for a pipe of each one's own
STOP_HANDLER="" # the function that ends a stopped run
RUN_DIR=""      # a real run's private directory (its pipes)
TERMINAL_IN=""  # the terminal, for apt calls that ask questions
RUNS_PID=""     # the shell that runs apt (the engine itself)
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
    RUN_DIR=$1 STOP_HANDLER=$2 RUNS_PID=$BASHPID
    { exec {TERMINAL_IN}<&0; } 2>/dev/null || exec {TERMINAL_IN}</dev/null
    trap 'on_signal INT' INT
    trap 'on_signal HUP' HUP
    trap 'on_signal TERM' TERM
}

# on_signal NAME: the trap of INT, HUP and TERM during a real run.
on_signal() {
    # bash can run a trap in a child it has just forked for $(...), before
    # the child drops the traps; only the engine itself stops the run.
    ((BASHPID == RUNS_PID)) || return 0
    count_signal
    # Once the run ends of its own accord (its summary, its last log line),
    # a signal changes nothing: the run ends with its own status.
    if [[ -n $STOPPING && -z $STOP_SIGNAL ]]; then
        log_line "SIG$1 came as the run was ending; it ends with its own status"
        return 0
    fi
    # A redirection, not a program: the trap starts no process for it.
    [[ -z $STOP_FILE ]] || : 2>/dev/null >>"$STOP_FILE" || true
    if [[ -z $STOP_SIGNAL ]]; then
        STOP_SIGNAL=$1
        start_ticker "$RUN_DIR"
        [[ -z $CHILD ]] || warn "interrupted by SIG$1: apt ends the step under way, then the run stops"
    fi
    if [[ $CHILD == [0-9]* ]]; then
        [[ -z $CHILD_STOP ]] || kill -s "$CHILD_STOP" "$CHILD" 2>/dev/null || true
    elif [[ -n $CHILD ]]; then
        return 0
    elif [[ -z $STOPPING ]]; then
        "$STOP_HANDLER"
    fi
}

# shell_word TEXT: the text as one word for /bin/sh, in single quotes.
shell_word() {
    local q="'"
    printf "'%s'" "${1//$q/$q\\$q$q}"
}

# apt_dpkg OUT: the dpkg program apt is configured to run
# (Dir::Bin::dpkg), into the variable OUT.
apt_dpkg() {
    local -n apt_dpkg_out=$1
    local out apt_dpkg_bin=""
    out=$(apt-config shell apt_dpkg_bin Dir::Bin::dpkg/f) ||
        die "$EXIT_PKGDB" "apt-config could not read apt's configuration (Dir::Bin::dpkg)"
    eval "$out"
    apt_dpkg_out=${apt_dpkg_bin:-/usr/bin/dpkg}
}

# make_dpkg_guard: writes DPKG_GUARD into the run's directory: a script that
# runs the dpkg that apt is configured with, unless STOP_FILE exists. Where
# the directory's file system runs no program, apt runs dpkg itself.
make_dpkg_guard() {
    local dpkg
    apt_dpkg dpkg
    STOP_FILE=$RUN_DIR/stop
    DPKG_GUARD=$RUN_DIR/dpkg
    (
        umask 077
        printf '#!/bin/sh\n'
        printf '# Written by tarnwick for one run: no dpkg call starts once the run is stopping.\n'
        printf 'if [ -e %s ]; then\n' "$(shell_word "$STOP_FILE")"
        printf '    echo "tarnwick: the run is stopping: dpkg not started" >&2\n    exit 1\nfi\n'
        printf 'exec %s "$@"\n' "$(shell_word "$dpkg")"
    ) >"$DPKG_GUARD" || die "$EXIT_BROKEN" "cannot write $DPKG_GUARD"
    chmod 0700 -- "$DPKG_GUARD" || die "$EXIT_BROKEN" "cannot make $DPKG_GUARD executable"
    if ! "$DPKG_GUARD" --version >/dev/null 2>&1; then
        warn "cannot run a program from $RUN_DIR (mounted noexec?): a stop ends the run once apt has ended, not at apt's next dpkg call"
        DPKG_GUARD=""
    fi
}

# guarded COMMAND_ARRAY: inserts the option that makes apt-get run dpkg
# through DPKG_GUARD into the named array, after the word apt-get and its
# command (such as install): the place right after apt-get is the history
# mark's.
guarded() {
    local -n guarded_words=$1
    local i at
    [[ -n $DPKG_GUARD ]] || return 0
    for i in "${!guarded_words[@]}"; do
        [[ ${guarded_words[i]} == apt-get ]] || continue
        at=$((i + 2))
        ((at <= ${#guarded_words[@]})) || at=$((i + 1))
        guarded_words=("${guarded_words[@]:0:at}" -o "Dir::Bin::dpkg=$DPKG_GUARD" "${guarded_words[@]:at}")
        return 0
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
# up to its end still arrives after a Ctrl-C. Each call has a pipe of its
# own, so that a copy left running by an earlier call never reads this one's
# output.
run_child() {
    local mode=$1 rc=0 pipe out tee_pid=""
    shift
    if [[ $mode != interactive ]]; then
        CHILD_RUNS=$((CHILD_RUNS + 1))
        pipe=$RUN_DIR/output.$CHILD_RUNS
        # Made while no child is starting: a signal to the whole process
        # group that ends mkfifo stops the run in the trap, before the check.
        (umask 077 && mkfifo -- "$pipe") || die "$EXIT_BROKEN" "cannot make the pipe $pipe"
    fi
    CHILD=starting
    if [[ $mode == interactive ]]; then
        (child_exec "$@") <&"$TERMINAL_IN" &
        CHILD=$!
    else
        # The engine holds the pipe open until both ends have their process,
        # so that neither open can wait for ever; then only the command (and
        # what it starts) holds the writing end, and tee sees the end of its
        # input when the command ends.
        exec {out}<>"$pipe"
        (trap '' INT HUP TERM && without_log tee -p -a -- "$LOG_COPY" ${CAPTURE:+"$CAPTURE"}) <"$pipe" {out}>&- &
        tee_pid=$!
        (child_exec "$@") </dev/null >&"$out" 2>&1 {out}>&- &
        CHILD=$!
        exec {out}>&-
    fi
    # A signal that came while the child started stops it now.
    [[ -z $STOP_SIGNAL || -z $CHILD_STOP ]] || kill -s "$CHILD_STOP" "$CHILD" 2>/dev/null || true
    wait_for "$CHILD" || rc=$?
    CHILD=""
    [[ -z $tee_pid ]] || drain "$tee_pid" "the copy of apt's output" || true
    return "$rc"
}

# run_apt MODE COMMAND...: waits for the package locks, then runs an apt
# command (run_child), apt-get with dpkg behind DPKG_GUARD and with the
# run's mark for apt's history log (HISTORY_MARK); when it fails
# because another package manager took a lock in the meantime, waits and
# tries again, within lock_timeout. apt speaks in the user's language. After
# a signal the run stops here, once the command has ended. Returns the
# command's exit status.
run_apt() {
    local mode=$1 deadline=$((SECONDS + LOCK_TIMEOUT)) rc
    # Whatever the caller splits words on, the lock look-up splits on blanks.
    local IFS=$' \t\n'
    shift
    local -a command=("${USER_LOCALE[@]}" "$@")
    guarded command
    # apt's history log tells this run's calls by their mark (lib/history.sh),
    # right after the word apt-get.
    history_marked command "$HISTORY_MARK" "${command[@]}"
    while :; do
        wait_for_locks "$deadline"
        rc=0
        run_child "$mode" "${command[@]}" || rc=$?
        log_line "exit status $rc"
        [[ -z $STOP_SIGNAL ]] || "$STOP_HANDLER"
        if ((rc != 0)) && lock_taken && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
}
