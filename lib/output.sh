# shellcheck shell=bash
# shellcheck disable=SC2034 # the exit statuses are read by the files that load this one
# Output and the run's log: what the engine says to the terminal, to
# standard error and to the log, and the log's filter process.

# Exit statuses; --help lists them.
EXIT_FAILED=1     # some packages failed to install or update
EXIT_USAGE=2      # bad command line
EXIT_UNKNOWN=3    # unknown module key, profile or package name
EXIT_NEEDS_ROOT=4 # a real run without root
EXIT_PKGDB=5      # apt or dpkg cannot be read
EXIT_LOCK=6       # a package lock stayed taken past lock_timeout
EXIT_BROKEN=7     # the engine's own files are broken, or an internal error
EXIT_REFRESH=8    # the package lists could not be refreshed from every source
EXIT_CHANGING=9   # the package lists or dpkg's database kept changing while read

LOG_FD=""       # open only during a real run
LOG_COPY=/dev/null # where apt's output is copied for the log
LOG_PID=""      # the log's filter
DRAIN_SECONDS=10 # how long a reader of apt's output or of the log may take to end

log_line() {
    [[ -n $LOG_FD ]] || return 0
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s\n' -1 "$*" >&"$LOG_FD"
}

# A terminal that is gone takes no more output; the log still does.
say() {
    printf '%s\n' "$*" 2>/dev/null || true
    log_line "$*"
}

warn() {
    printf 'tarnwick: %s\n' "$*" >&2 2>/dev/null || true
    log_line "warning: $*"
}

# die STATUS MESSAGE
die() {
    local status=$1
    shift
    printf 'tarnwick: %s\n' "$*" >&2
    log_line "error: $*"
    exit "$status"
}

# The words as a shell would read them back, for messages and shown commands.
quoted() {
    local word out=""
    for word in "$@"; do
        [[ $word =~ ^[A-Za-z0-9@%+=:,./_-]+$ ]] || printf -v word '%q' "$word"
        out+=" $word"
    done
    printf '%s' "${out# }"
}

# start_log LOG_FILE DIR HEADER...: every log line of a real run goes through
# one pipe (made in the private directory DIR) to a filter that keeps what a
# person reads: of a line that carriage returns rewrite in place (dpkg's
# "(Reading database ... 5%"), only its final state. The filter ignores the
# signals that stop a run, so that it writes the run's outcome; it ends when
# the run closes the pipe. Each HEADER becomes the log's first lines.
start_log() {
    local file=$1 pipe=$2/log line
    shift 2
    local dir=${file%/*}
    if mkdir -p -- "${dir:-/}" 2>/dev/null && (umask 027 && : >>"$file") 2>/dev/null; then
        own_log "$file"
        (umask 077 && mkfifo -- "$pipe")
        exec {LOG_FD}<>"$pipe"
        (trap '' INT TERM HUP && exec sed -u -e 's/\r*$//' -e 's/.*\r//' {LOG_FD}>&- >>"$file") <"$pipe" &
        LOG_PID=$!
        LOG_COPY=$pipe
    else
        warn "cannot write the log $file; this run is not logged"
    fi
    for line; do
        log_line "$line"
    done
}

# own_log FILE: the log is root:adm with mode 0640, as Debian keeps apt's
# term.log and syslog, so that the administrators' group reads it and no one
# else; root:root where there is no group adm. An existing log keeps its
# content.
own_log() {
    local owner=root:root
    ! getent group adm >/dev/null || owner=root:adm
    if ! { chown -- "$owner" "$1" && chmod 0640 -- "$1"; }; then
        warn "cannot make the log $1 $owner with mode 0640"
    fi
}

# end_run STATUS SIGNAL SUMMARY: the log's last line, the true exit status
# and the signal that ended the run (SIGNAL, e.g. INT, empty when none);
# then the log is closed.
end_run() {
    local ended=""
    [[ -z $2 ]] || ended=", stopped by SIG$2"
    log_line "outcome: exit status $1$ended${3:+; $3}"
    close_log
}

# close_log: lets the filter write the last lines before the run ends; the
# engine held the only writing end of the log's pipe that is left.
close_log() {
    [[ -n $LOG_FD ]] || return 0
    exec {LOG_FD}>&-
    LOG_FD=""
    drain "$LOG_PID" "the log's filter" || true
}

# drain PID WHAT: waits for a reader that ends when its input closes (the
# copy of apt's output, the log's filter), at most DRAIN_SECONDS: a process
# that apt started and that outlives it may keep that input open. Returns
# 1, with a warning, when the reader still runs after that.
drain() {
    local pid=$1 what=$2 deadline=$((SECONDS + DRAIN_SECONDS))
    while kill -0 "$pid" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            warn "$what did not end within ${DRAIN_SECONDS}s of its input's end (a process that apt started keeps it open); not waiting for it"
            return 1
        fi
        sleep 0.05 || true
    done
    # Gone, so bash has taken its end already: waiting for it could only
    # block (see wait_for).
}
