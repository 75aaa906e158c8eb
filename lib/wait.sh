# shellcheck shell=bash
# Waiting for the engine's own children, however many signals interrupt the
# wait.

SIGNALS=0 # how many trapped signals have come (count_signal)

# count_signal: a trap calls it for each signal it takes, so that wait_for
# can tell a wait that a signal cut short from a child's own status.
count_signal() {
    SIGNALS=$((SIGNALS + 1))
}

# wait_for PID: waits until the child PID has ended, however many signals
# interrupt the wait, and returns its exit status. Only that child is waited
# for (`wait -n` with a pid whose end bash has already taken waits for any
# other child instead, such as the log's filter, which never ends first): a
# trapped signal ends the wait with a status above 128, and the wait starts
# again; while the child runs it waits on, and for a child that ended
# meanwhile bash hands over the status it kept. Status 127 (no such child)
# says the wait before already had the child's own status.
#
# bash can take a child's end while it runs a trap and still count the child
# as running; a wait for it then waits for the next child to end, which may
# never come (the log's filter ends only after the run). A stopping run's
# waits are woken every second (start_ticker), and a wait that is woken
# again and again while its child is gone gives up, with the status it has.
wait_for() {
    local pid=$1 signals rc again gone=0
    signals=$SIGNALS rc=0
    wait "$pid" || rc=$?
    while ((rc > 128)) && [[ $signals != "$SIGNALS" ]]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            gone=$((gone + 1))
            ((gone <= 2)) || break
        fi
        signals=$SIGNALS again=0
        wait "$pid" 2>/dev/null || again=$?
        ((again == 127)) || rc=$again
    done
    return "$rc"
}

TICKER="" # the process that wakes a stopping run's waits

# start_ticker DIR: from now on, SIGUSR2 reaches this shell every second
# (its trap counts it, and so ends a wait), from a process that starts
# nothing (it times itself out on a pipe made in the private directory DIR)
# and ignores the signals that stop a run; stop_ticker ends it.
start_ticker() {
    local dir=$1 engine=$BASHPID
    [[ -z $TICKER && -n $dir ]] || return 0
    trap 'count_signal' USR2
    [[ -p $dir/tick ]] || (umask 077 && mkfifo -- "$dir/tick") 2>/dev/null || return 0
    (
        trap '' INT HUP
        exec {tick}<>"$dir/tick" </dev/null >/dev/null 2>&1
        while ! read -r -t 1 -u "$tick" _; do
            kill -s USR2 "$engine" 2>/dev/null || exit 0
        done
    ) &
    TICKER=$!
}

stop_ticker() {
    [[ -z $TICKER ]] || kill "$TICKER" 2>/dev/null || true
    TICKER=""
}
