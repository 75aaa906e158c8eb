# shellcheck shell=bash
# shellcheck disable=SC2034 # a library: tarnwick.sh and the module files use these names
# Helpers shared by tarnwick.sh and the module files: the catalogue, the
# package-state query, locks, logging and the apt steps of a provisioning run.

TW_VERSION=2.0.4

# Exit statuses; --help lists them.
EXIT_FAILED=1     # some packages failed to install or update
EXIT_USAGE=2      # bad command line
EXIT_UNKNOWN=3    # unknown module key, profile or package name
EXIT_NEEDS_ROOT=4 # a real run without root
EXIT_PKGDB=5      # apt or dpkg cannot be read
EXIT_LOCK=6       # a package lock stayed taken past lock_timeout
EXIT_BROKEN=7     # the engine's own files are broken, or an internal error
EXIT_REFRESH=8    # the package lists could not be refreshed from every source

# Module keys in catalogue order; the status report follows this order.
TW_MODULE_KEYS=(core development python node networking web_stack php_stack databases privacy media desktop)

declare -A MODULE_LABEL=()    # key -> label
ENTRIES=()                    # the entries of all modules, in catalogue order
ENTRY_MODULE=()               # the module of each entry
declare -A MODULE_SERVICES=() # key -> services to report after the module
declare -A INTERACTIVE=()     # package -> 1 when its debconf questions stay interactive

CATALOGUE=()                  # every package name once, in catalogue order
CATALOGUE_OWNER=()            # the first module that lists each of them
declare -A OWNER=()           # package -> first module that lists it

LOG_FD=""                     # open only during a real run
LOG_COPY=/dev/null            # where apt's output is copied for the log
RUN_DIR=""                    # a real run's private directory (its pipes)

# --- output ------------------------------------------------------------------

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

# --- command-line lists ------------------------------------------------------

# The list checker: takes the comma-separated items of TW_LIST in order and
# prints "TAB INDEX TAB FAULT" for the first one that is empty, does not
# match `pattern` ("invalid") or is not among the blank-separated `known`
# ("unknown"); else each distinct item once, one per line. One pass, so a
# list of any length costs its length.
LIST_AWK='
BEGIN {
    split(known, names, " ")
    for (i in names) is_known[names[i]] = 1
    n = split(ENVIRON["TW_LIST"], item, ",")
    distinct = ""
    for (i = 1; i <= n; i++) {
        if (item[i] == "") fault = "empty"
        else if (item[i] !~ pattern) fault = "invalid"
        else if (!(item[i] in is_known)) fault = "unknown"
        else {
            if (!(item[i] in seen)) distinct = distinct item[i] "\n"
            seen[item[i]] = 1
            continue
        }
        printf "\t%d\t%s\n", i, fault
        exit
    }
    printf "%s", distinct
}'

# split_commas LIST ARRAY: the comma-separated items, empty ones kept, in
# one linear pass.
split_commas() {
    local -n split_commas_out=$2
    local - IFS=, list=$1,
    set -f
    # shellcheck disable=SC2206 # split at the commas, globbing off
    split_commas_out=($list)
}

# check_list LIST PATTERN KNOWN...: LIST_ITEMS, the distinct items of LIST in
# order, or LIST_FAULT ("empty", "invalid" or "unknown") and LIST_FAULT_INDEX
# (from 1) for the first item at fault. The known names hold no blanks.
LIST_ITEMS=() LIST_FAULT="" LIST_FAULT_INDEX=0
check_list() {
    local list=$1 pattern=$2 output IFS=" "
    shift 2
    output=$(TW_LIST=$list awk -v pattern="$pattern" -v known="$*" "$LIST_AWK")
    LIST_ITEMS=() LIST_FAULT="" LIST_FAULT_INDEX=0
    if [[ $output == $'\t'* ]]; then
        output=${output#$'\t'}
        LIST_FAULT_INDEX=${output%%$'\t'*}
        LIST_FAULT=${output#*$'\t'}
        return 0
    fi
    local -
    set -f
    IFS=$'\n'
    # shellcheck disable=SC2206 # one valid name per line, globbing off
    LIST_ITEMS=($output)
}

# --- catalogue -----------------------------------------------------------------

# Debian policy: lower-case letters, digits, + - and ., at least two
# characters, starting with a letter or digit.
valid_package_name() {
    [[ $1 =~ ^[a-z0-9][a-z0-9+.-]+$ ]]
}

# define_module KEY LABEL ENTRY...
# An entry is a package name, or alternatives "a|b": every name is reported,
# and a real run installs the one already installed, else the first one the
# archive offers (distributions name some packages differently).
define_module() {
    local key=$1 label=$2
    shift 2
    local entry
    MODULE_LABEL[$key]=$label
    for entry in "$@"; do
        ENTRIES+=("$entry")
        ENTRY_MODULE+=("$key")
    done
}

# module_services KEY SERVICE... (a service may be "a|b": the first one present)
module_services() {
    local key=$1
    shift
    MODULE_SERVICES[$key]="$*"
}

# interactive_packages NAME...: installed in an apt call of their own that
# keeps the debconf questions.
interactive_packages() {
    local name
    for name in "$@"; do
        INTERACTIVE[$name]=1
    done
}

# split_entry ENTRY ARRAY: the names of one entry.
split_entry() {
    local -n split_entry_out=$2
    local - IFS="|"
    set -f
    # shellcheck disable=SC2206 # split at the bars, globbing off
    split_entry_out=($1)
}

load_catalogue() {
    local key file i name module
    local -a names
    for key in "${TW_MODULE_KEYS[@]}"; do
        file=$ENGINE_DIR/modules/$key.sh
        [[ -r $file ]] || die "$EXIT_BROKEN" "cannot read module file $file"
        # shellcheck source=/dev/null
        source "$file"
        [[ -n ${MODULE_LABEL[$key]-} ]] || die "$EXIT_BROKEN" "$file does not define module $key"
    done
    # The names of each entry, split at its bars as split_entry does; inline,
    # as this loop runs on every start.
    local - IFS="|"
    set -f
    for i in "${!ENTRIES[@]}"; do
        # shellcheck disable=SC2206 # split at the bars, globbing off
        names=(${ENTRIES[i]}) module=${ENTRY_MODULE[i]}
        for name in "${names[@]}"; do
            [[ -z ${OWNER[$name]-} ]] || continue
            OWNER[$name]=$module
            CATALOGUE+=("$name")
            CATALOGUE_OWNER+=("$module")
        done
    done
    # One match for the whole catalogue; the loop only names the culprit.
    local IFS=" "
    [[ " ${CATALOGUE[*]}" =~ ^(\ [a-z0-9][a-z0-9+.-]+)*$ ]] && return 0
    for name in "${CATALOGUE[@]}"; do
        valid_package_name "$name" ||
            die "$EXIT_BROKEN" "module ${OWNER[$name]} lists an invalid package name: $(quoted "$name")"
    done
}

# --- package state -------------------------------------------------------------

# One reading of the machine, for the report and for a run alike. For each
# name asked about:
#   STATE      CURRENT, UPDATE_AVAILABLE, NOT_INSTALLED, UNAVAILABLE or HELD
#   INSTALLED  the version dpkg has of a package that is installed or partly
#              installed (unset when it has none)
#   CANDIDATE  the version apt would install (unset when there is none)
#   TARGET     the name for apt-get: the name itself, or "name:arch" for a
#              package installed in a foreign architecture only
#   DPKG_STATE dpkg's status of the instance that counts ("" when none)
declare -A STATE=() INSTALLED=() CANDIDATE=() TARGET=() DPKG_STATE=()

# Extra apt options for read-only use (a dry run must not even write apt's cache).
APT_READ_OPTS=()

DPKG_ADMIN=${DPKG_ADMINDIR:-/var/lib/dpkg}
# shellcheck disable=SC2016 # dpkg-query's own format fields
DPKG_FORMAT='${binary:Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

# dpkg's states of a package that is partly installed: a run installs it again.
PARTLY_INSTALLED=" unpacked half-configured half-installed "

# dpkg-query treats a missing database as an empty one, so check it first.
check_dpkg_readable() {
    local status_file=$DPKG_ADMIN/status reason
    [[ ! -f $status_file || ! -r $status_file ]] || return 0
    reason=$({ : <"$status_file"; } 2>&1) || true
    die "$EXIT_PKGDB" "cannot read dpkg's status database $status_file: ${reason##*: }"
}

# dpkg_failed STATUS NAME...: exits unless STATUS is 0 or 1 (1 only means
# that some names are unknown to dpkg).
dpkg_failed() {
    local rc=$1 reason
    shift
    ((rc > 1)) || return 0
    reason=$(dpkg-query -W -- "$@" 2>&1 >/dev/null | grep -v '^dpkg-query: no packages found matching ' | head -n 1) || true
    die "$EXIT_PKGDB" "dpkg-query could not read the package database in $DPKG_ADMIN (exit status $rc)${reason:+: $reason}"
}

# The judge: reads apt-cache policy's output, with dpkg-query's lines of the
# same names in TW_DPKG ("binary package TAB want TAB status TAB version") and
# the names in TW_NAMES (one a line). Prints for each name, in order, "name
# TAB state TAB installed TAB candidate TAB target TAB dpkg status" ("(none)"
# for no version), or with the names' modules in TW_OWNERS (one a line) the
# report's record "PACKAGE TAB module TAB name TAB state TAB installed TAB
# candidate"; then "LISTS TAB 1" when a version came from a package list
# (else 0), then the report's SUMMARY line.
#
# dpkg says what is installed and how far: installed (pending triggers leave
# a package installed and configured, as dpkg's dependencies count it),
# partly installed (unpacked, half-configured, half-installed), or not at
# all. apt names an instance of a foreign architecture "name:arch" and the
# native one (or one of "all") by its name alone; the instance that counts
# is the one furthest installed, the native one first. apt's version table
# lists the versions newest first and marks the installed one "***": the
# candidate is newer exactly when it stands above that line. No version is
# compared here. Of a block that apt prints twice, the first counts.
# shellcheck disable=SC2016 # awk's own fields
MACHINE_AWK='
BEGIN {
    rank["installed"] = 3; rank["triggers-pending"] = 3; rank["triggers-awaited"] = 3
    rank["unpacked"] = 2; rank["half-configured"] = 2; rank["half-installed"] = 2
    lists = 0
}
substr($0, 1, 8) == "        " {
    if ($0 ~ / Packages$/) lists = 1
    next
}
/^[^ ].*:$/ {
    key = substr($0, 1, length($0) - 1)
    if (key in seen) key = ""
    seen[key] = 1
    candidate = ""; above = 0
    next
}
key == "" { next }
substr($0, 1, 13) == "  Candidate: " {
    candidate = substr($0, 14)
    if (candidate != "(none)") offered[key] = candidate
    next
}
substr($0, 1, 5) == " *** " {
    newer[key] = above
    key = ""
    next
}
/^     [^ ]/ {
    split(substr($0, 6), word, " ")
    if (word[1] == candidate) above = 1
}
END {
    n = split(ENVIRON["TW_DPKG"], instance, "\n")
    for (i = 1; i <= n; i++) {
        if (split(instance[i], field, "\t") < 4) continue
        name = field[1]
        sub(/:.*/, "", name)
        k = (field[1] in seen) ? field[1] : name
        r = (field[3] in rank) ? rank[field[3]] : 1
        score = 2 * r + (k == name)
        if (score <= best[name]) continue
        best[name] = score; target[name] = k; want[name] = field[2]
        status[name] = field[3]; version[name] = field[4]; level[name] = r
    }
    split("CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE HELD", states, " ")
    n = split(ENVIRON["TW_NAMES"], names, "\n")
    report = split(ENVIRON["TW_OWNERS"], owner, "\n") > 0
    for (i = 1; i <= n; i++) {
        name = names[i]
        k = (name in target) ? target[name] : name
        r = (name in level) ? level[name] : 1
        new = (k in newer) ? newer[k] : 0
        if (r == 3) state = !new ? "CURRENT" : (want[name] == "hold" ? "HELD" : "UPDATE_AVAILABLE")
        else if (!(k in offered)) state = "UNAVAILABLE"
        else if (want[name] == "hold") state = "HELD"
        else if (r == 2 && new) state = "UPDATE_AVAILABLE"
        else state = "NOT_INSTALLED"
        count[state]++
        installed = r > 1 ? version[name] : "(none)"
        candidate = (k in offered) ? offered[k] : "(none)"
        if (report) printf "PACKAGE\t%s\t%s\t%s\t%s\t%s\n", owner[i], name, state, installed, candidate
        else printf "%s\t%s\t%s\t%s\t%s\t%s\n", name, state, installed, candidate, k, status[name]
    }
    printf "LISTS\t%d\nSUMMARY\tpackages=%d", lists, n
    for (i = 1; i <= 5; i++) printf "\t%s=%d", states[i], count[states[i]]
    printf "\n"
}'

# check_lists: exits when apt knows no package list at all (a fresh system,
# or one whose lists were cleaned), as then every package would look
# unavailable. Asked only when no version of the names came from a list.
LISTS_KNOWN=0
check_lists() {
    local policy line entry="" rc=0 IFS=$'\n'
    local -
    ((LISTS_KNOWN == 0)) || return 0
    policy=$(exec apt-cache "${APT_READ_OPTS[@]}" policy) || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    set -f
    # "Package files:", then each file's priority and name, each followed by
    # its release line; dpkg's status database is the one of release "a=now".
    for line in $policy; do
        case $line in
            "Pinned packages:") break ;;
            "     release a=now") entry="" ;;
            "     "*) [[ -z $entry ]] || { LISTS_KNOWN=1 && return 0; } ;;
            " "[0-9-]*) entry=$line ;;
        esac
    done
    [[ -z $entry ]] || { LISTS_KNOWN=1 && return 0; }
    die "$EXIT_PKGDB" "apt knows no package lists, so nothing can be said about what the repositories offer: run \"sudo apt-get update\" and try again"
}

# judge_machine NAME...: MACHINE, the judge's lines for the names (the last
# one the SUMMARY line), from one dpkg-query and one apt-cache policy call;
# report records when JUDGE_OWNERS holds the names' modules, one a line.
MACHINE=() JUDGE_OWNERS=""
judge_machine() {
    local dpkg out line rc=0 names tab=$'\t' IFS=$'\n'
    local -a qualified=()
    local -
    if (($# == 0)); then
        # apt-cache policy without names describes the package sources.
        out=$(TW_NAMES="" TW_DPKG="" TW_OWNERS="" awk "$MACHINE_AWK" </dev/null)
        MACHINE=("${out#*$'\n'}")
        return 0
    fi
    check_dpkg_readable
    # exec: the program takes the child's place, so its failure is an exit
    # status, judged below, and never the ERR trap.
    dpkg=$(exec dpkg-query -W -f="$DPKG_FORMAT" -- "$@" 2>/dev/null) || rc=$?
    dpkg_failed "$rc" "$@"
    set -f
    # apt is asked about "name:arch" too for each instance of a multi-arch
    # or foreign package that dpkg has, fully or partly.
    if [[ $dpkg =~ (^|$'\n')[^$'\t'$'\n']+: ]]; then
        for line in $dpkg; do
            [[ ${line%%"$tab"*} == *:* && $line =~ $'\t'(installed|triggers-[a-z]+|unpacked|half-[a-z]+)$'\t' ]] &&
                qualified+=("${line%%"$tab"*}")
        done
    fi
    names="$*" rc=0
    out=$(apt-cache "${APT_READ_OPTS[@]}" policy -- "$@" "${qualified[@]}" |
        TW_NAMES=$names TW_DPKG=$dpkg TW_OWNERS=$JUDGE_OWNERS awk "$MACHINE_AWK") || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    # shellcheck disable=SC2206 # one line each, globbing off
    MACHINE=($out)
    [[ ${MACHINE[-2]} == $'LISTS\t1' ]] || check_lists
    unset 'MACHINE[-2]'
    MACHINE=("${MACHINE[@]}")
}

# read_machine NAME...: STATE, INSTALLED, CANDIDATE, TARGET and DPKG_STATE of
# the names afresh, as judge_machine judges them; other names keep what was
# read before.
read_machine() {
    local name line state installed candidate target tab=$'\t'
    judge_machine "$@"
    for line in "${MACHINE[@]:0:$#}"; do
        name=${line%%"$tab"*} line=${line#*"$tab"}
        state=${line%%"$tab"*} line=${line#*"$tab"}
        installed=${line%%"$tab"*} line=${line#*"$tab"}
        candidate=${line%%"$tab"*} line=${line#*"$tab"}
        target=${line%%"$tab"*}
        STATE[$name]=$state TARGET[$name]=$target DPKG_STATE[$name]=${line#*"$tab"}
        unset 'INSTALLED[$name]' 'CANDIDATE[$name]'
        [[ $installed == "(none)" ]] || INSTALLED[$name]=$installed
        [[ $candidate == "(none)" ]] || CANDIDATE[$name]=$candidate
    done
}

# partly_installed: every package that dpkg has partly installed, as
# "name (status)", comma-separated, from one dpkg-query call.
partly_installed() {
    local out line list="" IFS=$'\n'
    local -
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    out=$(exec dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' 2>/dev/null) || true
    set -f
    for line in $out; do
        [[ $PARTLY_INSTALLED != *" ${line%% *} "* ]] || list+="${list:+, }${line#* } (${line%% *})"
    done
    printf '%s' "$list"
}

# machine_report: the machine-status report for the whole catalogue, in
# catalogue order, then its SUMMARY line.
machine_report() {
    local IFS=$'\n'
    JUDGE_OWNERS="${CATALOGUE_OWNER[*]}"
    judge_machine "${CATALOGUE[@]}"
    printf '%s\n' "${MACHINE[@]}"
}

# --- locks ---------------------------------------------------------------------

LOCK_FILES=()
LISTS_DIR="" STATE_DIR="" PKG_CACHE="" REFRESH_STAMP=""

# apt_dirs: where apt keeps its lists, state and binary cache as configured
# here, and the lock files of apt and dpkg, from one apt-config call.
apt_dirs() {
    local lists="" archives="" status="" state="" cache=""
    eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d \
        status Dir::State::status/f state Dir::State/d cache Dir::Cache::pkgcache/f)"
    LISTS_DIR=$lists STATE_DIR=$state PKG_CACHE=$cache
    REFRESH_STAMP=${state}periodic/update-success-stamp
    LOCK_FILES=("${lists}lock" "${archives}lock" "${status%/*}/lock-frontend" "${status%/*}/lock")
}

# held_lock: prints "FILE (process PID NAME)" for a lock file another process
# holds, by its entry in /proc/locks; prints nothing when all are free.
held_lock() {
    local file dev inode major minor key line pid command
    local -a locks=()
    [[ -r /proc/locks ]] && mapfile -t locks </proc/locks
    for file in "${LOCK_FILES[@]}"; do
        read -r dev inode < <(stat -c '%D %i' -- "$file" 2>/dev/null) || continue
        dev=$((16#$dev))
        major=$((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff)))
        minor=$(((dev & 0xff) | ((dev >> 12) & ~0xff)))
        printf -v key '%02x:%02x:%s' "$major" "$minor" "$inode"
        for line in "${locks[@]}"; do
            [[ $line != *'->'* && $line =~ \ ([0-9]+)\ $key\  ]] || continue
            pid=${BASH_REMATCH[1]}
            command=$(cat "/proc/$pid/comm" 2>/dev/null) || command=unknown
            printf '%s (process %s %s)' "$file" "$pid" "$command"
            return 0
        done
    done
}

# wait_for_locks DEADLINE: waits while another package manager holds a lock,
# saying every LOCK_PROGRESS seconds that it still waits, for whom and how
# long at most. Lock files are only looked at, never removed.
wait_for_locks() {
    local deadline=$1 holder announced="" next_progress
    while holder=$(held_lock) && [[ -n $holder ]]; do
        if ((SECONDS >= deadline)); then
            die "$EXIT_LOCK" "gave up after waiting ${LOCK_TIMEOUT}s for $holder; the lock file is left alone: run again once that package manager has finished"
        fi
        if [[ $holder != "$announced" ]]; then
            say "Waiting up to ${LOCK_TIMEOUT}s for $holder."
            announced=$holder
            next_progress=$((SECONDS + LOCK_PROGRESS))
        elif ((SECONDS >= next_progress)); then
            say "Still waiting for $holder; $((deadline - SECONDS))s left."
            next_progress=$((SECONDS + LOCK_PROGRESS))
        fi
        sleep 1
    done
}

# --- apt steps -----------------------------------------------------------------

# A signal that ends a real run (SIGINT from Ctrl-C, SIGHUP from a terminal
# that closes, SIGTERM) does not end the engine at once. apt-get runs dpkg on
# a pseudo-terminal of its own, in a process session of its own, so a signal
# sent to the terminal's process group reaches apt-get but never dpkg or a
# maintainer script. Given SIGINT, apt-get lets the dpkg call under way end
# and then stops; SIGHUP it ignores while dpkg runs, and SIGTERM kills it at
# once and leaves dpkg running on its own. So whichever of the three comes,
# the engine asks its apt child to stop as Ctrl-C in its terminal would,
# waits for it, and then stops the run (stop_run: the summary, then exit
# with 128 + the signal). A signal between apt calls stops the run at once.
STOP_SIGNAL=""  # the first such signal, e.g. INT
STOPPING=""     # set once the run has begun to end
CHILD=""        # the apt command under way
SIGNALS=0       # how many signals came

# on_signal NAME: the trap of INT, HUP and TERM during a real run.
on_signal() {
    SIGNALS=$((SIGNALS + 1))
    if [[ -z $STOP_SIGNAL ]]; then
        STOP_SIGNAL=$1
        [[ -z $CHILD ]] || warn "interrupted by SIG$1: apt ends the step under way, then the run stops"
    fi
    if [[ $CHILD == [0-9]* ]]; then
        kill -INT "$CHILD" 2>/dev/null || true
    elif [[ -n $CHILD ]]; then
        return 0
    elif [[ -z $STOPPING ]]; then
        stop_run
    fi
}

# wait_for PID: waits until the child PID has ended, however many signals
# interrupt the wait (such a wait returns with -p's variable unset);
# returns the child's exit status.
wait_for() {
    local pid=$1 ended signals rc
    while :; do
        unset ended
        signals=$SIGNALS rc=0
        wait -n -p ended "$pid" || rc=$?
        [[ -z ${ended-} && $signals != "$SIGNALS" ]] || return "$rc"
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
CAPTURE=""
run_child() {
    local mode=$1 rc=0 pipe=$RUN_DIR/output out tee_pid=""
    shift
    CHILD=starting
    if [[ $mode == interactive ]]; then
        (child_exec "$@") <&"$TERMINAL_IN" &
        CHILD=$!
    else
        [[ -p $pipe ]] || mkfifo -m 0600 -- "$pipe"
        # The engine holds the pipe open until both ends have their process,
        # so that neither open can wait for ever.
        exec {out}<>"$pipe"
        (trap '' INT HUP TERM && without_log tee -p -a -- "$LOG_COPY" ${CAPTURE:+"$CAPTURE"}) <"$pipe" {out}>&- &
        tee_pid=$!
        (child_exec "$@") </dev/null >&"$out" 2>&1 &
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
        [[ -z $STOP_SIGNAL ]] || stop_run
        if ((rc != 0)) && [[ -n $(held_lock) ]] && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
}

# The apt-get commands of a run; a dry run shows exactly these. A source
# that cannot be reached fails the refresh (apt alone only warns of it).
update_command() {
    APT_COMMAND=(apt-get update --error-on=any)
}

# lists_age: LISTS_AGE, the seconds since the package lists were last
# refreshed from every source as far as can be told (empty when nothing
# tells): the newest of the stamp that such a refresh leaves (Dir::State's
# periodic/update-success-stamp, which Ubuntu's apt touches too) and the
# lists' release files, whose times are the archive's and so never later
# than their download.
lists_age() {
    local out="" time newest=0
    local -a files
    local -
    shopt -s nullglob
    files=("$LISTS_DIR"*_InRelease "$LISTS_DIR"*_Release)
    [[ ! -e $REFRESH_STAMP ]] || files+=("$REFRESH_STAMP")
    LISTS_AGE=""
    ((${#files[@]} > 0)) || return 0
    out=$(exec stat -c %Y -- "${files[@]}" 2>/dev/null) || true
    for time in $out; do
        ((time <= newest)) || newest=$time
    done
    ((newest == 0)) || LISTS_AGE=$((EPOCHSECONDS - newest))
    ((LISTS_AGE >= 0)) || LISTS_AGE=0
}

# unreached_sources FILE: the sources a failed refresh could not reach, one a
# line as "URI suite", from apt's output in FILE. apt prints the reason for
# each item that it could not fetch indented, right below the item's line
# ("Err:3 URI suite target"); that layout is the same in every language.
unreached_sources() {
    awk 'prev != "" && /^  [^ ]/ {
            n = split(prev, word, " ")
            source = word[2]
            for (i = 3; i < n; i++) source = source " " word[i]
            if (!(source in seen)) print source
            seen[source] = 1
        }
        { prev = $0 ~ /^[^ :]+:[0-9]+ [^ ]+ / ? $0 : "" }' "$1"
}

# install_command interactive|noninteractive NAME...: APT_COMMAND, the
# apt-get call that installs the names (each as TARGET gives it), and
# APT_INSTALL, the words of that call that apt's simulation takes.
install_command() {
    local mode=$1 name
    local -a targets=() reinstall=()
    shift
    for name; do
        targets+=("${TARGET[$name]}")
        # apt installs a package that dpkg left half-installed again only
        # when asked to.
        [[ ${DPKG_STATE[$name]} != half-installed ]] || reinstall=(--reinstall)
    done
    # --no-remove: a conflict aborts the install instead of removing packages.
    APT_INSTALL=(install --no-remove "${reinstall[@]}" -- "${targets[@]}")
    if [[ $mode == interactive ]]; then
        APT_COMMAND=(env -u DEBIAN_FRONTEND)
    else
        APT_COMMAND=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1
            APT_LISTCHANGES_FRONTEND=none)
    fi
    APT_COMMAND+=(apt-get install -y --no-remove -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
    [[ $mode == interactive ]] ||
        APT_COMMAND+=(-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    APT_COMMAND+=("${reinstall[@]}" -- "${targets[@]}")
}

# --- services ------------------------------------------------------------------

# service_state NAME: prints the state, "not installed" when there is no such
# service; works with systemd and with SysV init scripts.
service_state() {
    local name=$1 state rc=0
    if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
        state=$(systemctl show -p LoadState --value -- "$name.service" 2>/dev/null) || state=""
        if [[ $state == not-found || -z $state ]]; then
            printf 'not installed'
            return 0
        fi
        state=$(systemctl is-active -- "$name.service" 2>/dev/null) || true
        printf '%s' "${state:-unknown}"
    elif [[ -x /etc/init.d/$name ]]; then
        "/etc/init.d/$name" status >/dev/null 2>&1 </dev/null || rc=$?
        case $rc in
            0) printf 'running' ;;
            3) printf 'stopped' ;;
            *) printf 'unknown (status check exited %s)' "$rc" ;;
        esac
    else
        printf 'not installed'
    fi
}

report_services() {
    local key=$1 spec name state chosen
    local -a specs names
    read -ra specs <<<"${MODULE_SERVICES[$key]-}"
    for spec in "${specs[@]}"; do
        split_entry "$spec" names
        chosen=${names[0]} state='not installed'
        for name in "${names[@]}"; do
            state=$(service_state "$name")
            if [[ $state != 'not installed' ]]; then
                chosen=$name
                break
            fi
        done
        say "  service $chosen: $state"
    done
}
