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

# --- output ------------------------------------------------------------------

log_line() {
    [[ -n $LOG_FD ]] || return 0
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s\n' -1 "$*" >&"$LOG_FD"
}

say() {
    printf '%s\n' "$*"
    log_line "$*"
}

warn() {
    printf 'tarnwick: %s\n' "$*" >&2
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
    output=$(TW_LIST=$list LC_ALL=C awk -v pattern="$pattern" -v known="$*" "$LIST_AWK")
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
    if [[ $1 == *"|"* ]]; then
        IFS="|" read -ra split_entry_out <<<"$1"
    else
        split_entry_out=("$1")
    fi
}

load_catalogue() {
    local key file i name
    local -a names
    for key in "${TW_MODULE_KEYS[@]}"; do
        file=$ENGINE_DIR/modules/$key.sh
        [[ -r $file ]] || die "$EXIT_BROKEN" "cannot read module file $file"
        # shellcheck source=/dev/null
        source "$file"
        [[ -n ${MODULE_LABEL[$key]-} ]] || die "$EXIT_BROKEN" "$file does not define module $key"
    done
    for i in "${!ENTRIES[@]}"; do
        split_entry "${ENTRIES[i]}" names
        for name in "${names[@]}"; do
            [[ -z ${OWNER[$name]-} ]] || continue
            OWNER[$name]=${ENTRY_MODULE[i]}
            CATALOGUE+=("$name")
            CATALOGUE_OWNER+=("${ENTRY_MODULE[i]}")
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

declare -A STATE=() INSTALLED=() CANDIDATE=() WANT=()

# Extra apt options for read-only use (a dry run must not even write apt's cache).
APT_READ_OPTS=()

DPKG_ADMIN=${DPKG_ADMINDIR:-/var/lib/dpkg}
# shellcheck disable=SC2016 # dpkg-query's own format fields
DPKG_FORMAT='${Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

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
    reason=$(LC_ALL=C dpkg-query -W -- "$@" 2>&1 >/dev/null | grep -v '^dpkg-query: no packages found matching ' | head -n 1) || true
    die "$EXIT_PKGDB" "dpkg-query could not read the package database in $DPKG_ADMIN (exit status $rc)${reason:+: $reason}"
}

# The state reader, an awk program over dpkg-query's lines (first file) and
# apt-cache policy's output (second file) for the names in `names`:
# - installed version and selection: dpkg-query, one line per architecture,
#   where an installed instance decides;
# - candidate: the first policy block of each name ("name:" or "name:arch:");
# - whether a differing candidate is newer: dpkg alone judges, one
#   `dpkg --compare-versions` per such pair, all run side by side by one sh.
# mode "report" prints the machine-status report; mode "table" one line per
# name: name, state, selection, installed, candidate (TAB-separated, empty
# for none); mode "installed" the same lines with state and candidate empty.
# shellcheck disable=SC2016 # awk's own fields and the sh script's $! and $p
STATE_AWK='
function quote(text,   parts, n, i, out) {
    n = split(text, parts, "\047")
    out = "\047" parts[1]
    for (i = 2; i <= n; i++) out = out "\047\"\047\"\047" parts[i]
    return out "\047"
}
FILENAME == ARGV[1] {
    if ($1 == "" || ($1 in installed)) next
    want[$1] = $2
    if ($3 == "installed") installed[$1] = $4
    next
}
substr($0, 1, 13) == "  Candidate: " {
    version = substr($0, 14)
    if (current != "" && version != "(none)") candidate[current] = version
    current = ""
    next
}
/^ / { next }
/:$/ {
    current = $0
    sub(/:.*/, "", current)
    if (current in candidate) current = ""
}
END {
    n = split(names, name, " ")
    split(owners, owner, " ")
    start = finish = ""
    for (i = 1; i <= n; i++) {
        p = name[i]
        if (p in installed) {
            state[i] = "CURRENT"
            if ((p in candidate) && candidate[p] != installed[p]) {
                start = start "dpkg --compare-versions " quote(candidate[p]) " gt " quote(installed[p]) " & p" i "=$!\n"
                finish = finish "wait $p" i " && echo " i "\n"
            }
        } else if (p in candidate) {
            state[i] = "NOT_INSTALLED"
        } else {
            state[i] = "UNAVAILABLE"
        }
    }
    if (start != "") {
        script = start finish
        while ((script | getline i) > 0) state[i] = "UPDATE_AVAILABLE"
        close(script)
    }
    if (mode != "report") {
        for (i = 1; i <= n; i++) {
            p = name[i]
            printf "%s\t%s\t%s\t%s\t%s\n", p, mode == "table" ? state[i] : "", want[p], installed[p], candidate[p]
        }
        exit
    }
    count["CURRENT"] = count["UPDATE_AVAILABLE"] = count["NOT_INSTALLED"] = count["UNAVAILABLE"] = 0
    for (i = 1; i <= n; i++) {
        p = name[i]
        count[state[i]]++
        printf "PACKAGE\t%s\t%s\t%s\t%s\t%s\n", owner[i], p, state[i],
            (p in installed) ? installed[p] : "(none)", (p in candidate) ? candidate[p] : "(none)"
    }
    printf "SUMMARY\tpackages=%d\tCURRENT=%d\tUPDATE_AVAILABLE=%d\tNOT_INSTALLED=%d\tUNAVAILABLE=%d\n", n,
        count["CURRENT"], count["UPDATE_AVAILABLE"], count["NOT_INSTALLED"], count["UNAVAILABLE"]
}'

# run_state_reader MODE OWNERS NAME...: one dpkg-query and (but in mode
# "installed") one apt-cache policy call, run side by side and read by
# STATE_AWK; its output goes to STATE_OUTPUT. The names are valid package
# names, so they travel to awk joined by blanks, as do OWNERS, their modules
# (for the report).
STATE_OUTPUT=""
run_state_reader() {
    local mode=$1 owners=$2 dpkg_fd apt_fd dpkg_pid apt_pid apt_input=/dev/null rc=0 IFS=" "
    shift 2
    check_dpkg_readable
    # exec: the program takes the child's place, so its failure is an exit
    # status, judged below, and never the ERR trap.
    exec {dpkg_fd}< <(LC_ALL=C exec dpkg-query -W -f="$DPKG_FORMAT" -- "$@" 2>/dev/null)
    dpkg_pid=$!
    if [[ $mode != installed ]]; then
        exec {apt_fd}< <(LC_ALL=C exec apt-cache "${APT_READ_OPTS[@]}" policy -- "$@")
        apt_pid=$!
        apt_input=/dev/fd/$apt_fd
    fi
    STATE_OUTPUT=$(LC_ALL=C awk -F '\t' -v mode="$mode" -v names="$*" -v owners="$owners" \
        "$STATE_AWK" "/dev/fd/$dpkg_fd" "$apt_input")
    exec {dpkg_fd}<&-
    wait "$dpkg_pid" || rc=$?
    dpkg_failed "$rc" "$@"
    [[ $mode != installed ]] || return 0
    exec {apt_fd}<&-
    rc=0
    wait "$apt_pid" || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
}

# read_state_table: STATE_OUTPUT's lines into WANT and INSTALLED and, unless
# they came from mode "installed", STATE and CANDIDATE.
read_state_table() {
    local line name state want installed tab=$'\t' IFS=$'\n'
    local -
    set -f
    for line in $STATE_OUTPUT; do
        name=${line%%"$tab"*} line=${line#*"$tab"}
        state=${line%%"$tab"*} line=${line#*"$tab"}
        want=${line%%"$tab"*} line=${line#*"$tab"}
        installed=${line%%"$tab"*}
        WANT[$name]=$want
        unset 'INSTALLED[$name]'
        [[ -z $installed ]] || INSTALLED[$name]=$installed
        [[ $state != "" ]] || continue
        STATE[$name]=$state
        [[ -z ${line#*"$tab"} ]] || CANDIDATE[$name]=${line#*"$tab"}
    done
}

# machine_report: the machine-status report for the whole catalogue.
machine_report() {
    local IFS=" "
    run_state_reader report "${CATALOGUE_OWNER[*]}" "${CATALOGUE[@]}"
    printf '%s\n' "$STATE_OUTPUT"
}

# query_dpkg NAME...: INSTALLED and WANT, from one dpkg-query call.
query_dpkg() {
    run_state_reader installed "" "$@"
    read_state_table
}

# query_packages NAME...: STATE, INSTALLED, CANDIDATE and WANT for the names
# (and only these), from one dpkg-query and one apt-cache policy call.
query_packages() {
    INSTALLED=() WANT=() CANDIDATE=() STATE=()
    (($# > 0)) || return 0
    run_state_reader table "" "$@"
    read_state_table
}

# --- locks ---------------------------------------------------------------------

LOCK_FILES=()

# The lock files of apt and dpkg, as apt is configured here.
find_lock_files() {
    local lists="" archives="" status=""
    eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d status Dir::State::status/f)"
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

# run_apt MODE COMMAND...: waits for the package locks, then runs an apt
# command; when it fails because another package manager took a lock in the
# meantime, waits and tries again, within lock_timeout. MODE "logged" reads
# nothing from the terminal and copies the output into the log; "interactive"
# leaves the terminal to apt alone.
# Returns the command's exit status.
run_apt() {
    local mode=$1 deadline=$((SECONDS + LOCK_TIMEOUT)) rc
    shift
    while :; do
        wait_for_locks "$deadline"
        rc=0
        if [[ $mode == interactive ]]; then
            without_log "$@" || rc=$?
        else
            without_log "$@" </dev/null 2>&1 | tee -a -- "$LOG_COPY" || rc=${PIPESTATUS[0]}
        fi
        log_line "exit status $rc"
        if ((rc != 0)) && [[ -n $(held_lock) ]] && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
}

# without_log COMMAND...: runs it with the log's pipe closed, so that a
# service that a package starts does not hold the pipe open.
without_log() {
    if [[ -n $LOG_FD ]]; then
        "$@" {LOG_FD}>&-
    else
        "$@"
    fi
}

# The apt-get commands of a run; a dry run shows exactly these.
update_command() {
    APT_COMMAND=(apt-get update)
}

# install_command interactive|noninteractive NAME...
install_command() {
    local mode=$1
    shift
    if [[ $mode == interactive ]]; then
        APT_COMMAND=(env -u DEBIAN_FRONTEND)
    else
        APT_COMMAND=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1
            APT_LISTCHANGES_FRONTEND=none)
    fi
    # --no-remove: a conflict aborts the install instead of removing packages.
    APT_COMMAND+=(apt-get install -y --no-remove -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
    [[ $mode == interactive ]] ||
        APT_COMMAND+=(-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    APT_COMMAND+=(-- "$@")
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
