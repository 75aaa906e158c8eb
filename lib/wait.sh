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
wait_for() {
    local pid=$1 signals rc again
    signals=$SIGNALS rc=0
    wait "$pid" || rc=$?
    while ((rc > 128)) && [[ $signals != "$SIGNALS" ]]; do
        signals=$SIGNALS again=0
        wait "$pid" 2>/dev/null || again=$?
        ((again == 127)) || rc=$again
    done
    return "$rc"
}
