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

# read_dpkg NAME...: INSTALLED and WANT for the names, from one dpkg-query
# call. dpkg-query prints one line per architecture of a name; an installed
# instance decides.
read_dpkg() {
    local out line name want status rc=0 tab=$'\t' IFS=$'\n'
    local -
    check_dpkg_readable
    # exec: the program takes the child's place, so its failure is an exit
    # status, judged below, and never the ERR trap.
    out=$(LC_ALL=C exec dpkg-query -W -f="$DPKG_FORMAT" -- "$@" 2>/dev/null) || rc=$?
    dpkg_failed "$rc" "$@"
    set -f
    for line in $out; do
        name=${line%%"$tab"*} line=${line#*"$tab"}
        [[ -n $name && -z ${INSTALLED[$name]+set} ]] || continue
        want=${line%%"$tab"*} line=${line#*"$tab"}
        status=${line%%"$tab"*}
        WANT[$name]=$want
        [[ $status != installed ]] || INSTALLED[$name]=${line#*"$tab"}
    done
}

# read_policy NAME...: CANDIDATE and APT_INSTALLED (the version apt sees in
# dpkg's database) for the names, from one apt-cache policy call. A name's
# first block with a candidate decides ("name:" or "name:arch:"); "(none)"
# is no version.
declare -A APT_INSTALLED=()
read_policy() {
    local policy line name="" version rc=0 IFS=$'\n'
    local -
    # Without names apt-cache policy describes the package sources instead.
    (($# > 0)) || return 0
    policy=$(LC_ALL=C exec apt-cache "${APT_READ_OPTS[@]}" policy -- "$@") || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    set -f
    for line in $policy; do
        case $line in
            "   "* | " *** "*) ;; # the version table, most of the lines
            "  Installed: "*)
                version=${line:13}
                [[ -z $name || $version == "(none)" || -n ${APT_INSTALLED[$name]+set} ]] ||
                    APT_INSTALLED[$name]=$version
                ;;
            "  Candidate: "*)
                version=${line:13}
                [[ -z $name || $version == "(none)" ]] || CANDIDATE[$name]=$version
                name=""
                ;;
            " "*) ;;
            *:)
                name=${line%%:*}
                [[ -z ${CANDIDATE[$name]+set} ]] || name=""
                ;;
        esac
    done
}

# judge_states INSTALLED_ARRAY NAME...: STATE of each name from its installed
# version (in the named array) and CANDIDATE.
judge_states() {
    local array=$1 name
    local -n installed=$array
    local -a differ=()
    shift
    for name; do
        if [[ -n ${installed[$name]+set} ]]; then
            STATE[$name]=CURRENT
            [[ -z ${CANDIDATE[$name]+set} || ${CANDIDATE[$name]} == "${installed[$name]}" ]] ||
                differ+=("$name")
        elif [[ -n ${CANDIDATE[$name]+set} ]]; then
            STATE[$name]=NOT_INSTALLED
        else
            STATE[$name]=UNAVAILABLE
        fi
    done
    ((${#differ[@]} == 0)) || mark_updates "$array" "${differ[@]}"
}

# stdin_admin_dir: sets STDIN_ADMIN_DIR to a dpkg admin directory whose only
# file, "available", is a symbolic link to standard input, or to "" when
# there is none. It is made once, in the user's runtime directory (or cache
# directory) when that exists and belongs to the user.
STDIN_ADMIN_DIR=""
stdin_admin_dir() {
    local base=${XDG_RUNTIME_DIR:-}
    [[ -n $base && -d $base && -O $base ]] || base=${XDG_CACHE_HOME:-${HOME:-}/.cache}
    [[ $base == /* && -d $base && -O $base ]] || return 0
    STDIN_ADMIN_DIR=$base/tarnwick/dpkg-stdin
    [[ -L $STDIN_ADMIN_DIR/available && -O $STDIN_ADMIN_DIR ]] && return 0
    # shellcheck disable=SC2174 # each directory is named, so each gets 0700
    mkdir -p -m 0700 -- "$base/tarnwick" "$STDIN_ADMIN_DIR" 2>/dev/null && [[ -O $STDIN_ADMIN_DIR ]] &&
        ln -sfn /dev/stdin "$STDIN_ADMIN_DIR/available" 2>/dev/null || STDIN_ADMIN_DIR=""
}

# mark_updates INSTALLED_ARRAY NAME...: UPDATE_AVAILABLE for each name whose
# candidate dpkg finds newer than its installed version. Only dpkg judges,
# once for all pairs: given a package list in which each name's candidate
# entry stands before its installed one, dpkg-query keeps the later entry of
# a name unless it is older, so the candidate's entry is left exactly when it
# is the newer version. The list reaches dpkg-query as the "available" file
# of STDIN_ADMIN_DIR, with an entry of a random version that must come back,
# so that nothing but this list is judged. A pair this leaves undecided (no
# such directory, no /dev/stdin, a version dpkg-query will not take) is
# asked on its own with dpkg --compare-versions.
mark_updates() {
    local -n installed=$1
    local name line list survivor="" token=${SRANDOM:-$RANDOM}.$RANDOM$$ out IFS=$'\n'
    local -A decided=() pid=()
    shift
    stdin_admin_dir
    if [[ -n $STDIN_ADMIN_DIR ]]; then
        printf -v list 'Package: tarnwick-list\nVersion: %s\nArchitecture: all\nMaintainer: tarnwick\nDescription: list\n\n' \
            "$token"
        for name; do
            printf -v list '%sPackage: %s\nVersion: %s\nArchitecture: all\nMaintainer: tarnwick\nDescription: candidate\n\n' \
                "$list" "$name" "${CANDIDATE[$name]}"
            printf -v list '%sPackage: %s\nVersion: %s\nArchitecture: all\nMaintainer: tarnwick\nDescription: installed\n\n' \
                "$list" "$name" "${installed[$name]}"
        done
        out=$(LC_ALL=C exec dpkg-query --admindir="$STDIN_ADMIN_DIR" -p -- tarnwick-list "$@" <<<"$list" 2>/dev/null) ||
            true
        if [[ $'\n'$out$'\n' == *$'\nVersion: '"$token"$'\n'* ]]; then
            for line in $out; do
                case $line in
                    "Package: "*) survivor=${line#Package: } ;;
                    "Description: candidate") STATE[$survivor]=UPDATE_AVAILABLE decided[$survivor]=1 ;;
                    "Description: installed") decided[$survivor]=1 ;;
                esac
            done
        fi
    fi
    for name; do
        [[ -n ${decided[$name]-} ]] || { dpkg --compare-versions "${CANDIDATE[$name]}" gt "${installed[$name]}" & pid[$name]=$!; }
    done
    for name in "${!pid[@]}"; do
        ! wait "${pid[$name]}" || STATE[$name]=UPDATE_AVAILABLE
    done
}

# machine_report: the machine-status report for the whole catalogue. The
# installed versions are those that apt-cache policy reads from dpkg's
# database, so one apt call gives the whole picture.
machine_report() {
    local i name state
    local -A count=([CURRENT]=0 [UPDATE_AVAILABLE]=0 [NOT_INSTALLED]=0 [UNAVAILABLE]=0)
    check_dpkg_readable
    read_policy "${CATALOGUE[@]}"
    judge_states APT_INSTALLED "${CATALOGUE[@]}"
    local -a lines=()
    for i in "${!CATALOGUE[@]}"; do
        name=${CATALOGUE[i]}
        state=${STATE[$name]}
        count[$state]=$((count[$state] + 1))
        lines+=("${CATALOGUE_OWNER[i]}" "$name" "$state" "${APT_INSTALLED[$name]-(none)}" "${CANDIDATE[$name]-(none)}")
    done
    ((${#lines[@]} == 0)) || printf 'PACKAGE\t%s\t%s\t%s\t%s\t%s\n' "${lines[@]}"
    printf 'SUMMARY\tpackages=%d\tCURRENT=%d\tUPDATE_AVAILABLE=%d\tNOT_INSTALLED=%d\tUNAVAILABLE=%d\n' \
        "${#CATALOGUE[@]}" "${count[CURRENT]}" "${count[UPDATE_AVAILABLE]}" "${count[NOT_INSTALLED]}" "${count[UNAVAILABLE]}"
}

# query_dpkg NAME...: INSTALLED and WANT of these names afresh, from one
# dpkg-query call; other names keep what was read before.
query_dpkg() {
    local name
    for name; do
        unset 'INSTALLED[$name]' 'WANT[$name]'
    done
    read_dpkg "$@"
}

# query_packages NAME...: STATE, INSTALLED, CANDIDATE and WANT for the names
# (and only these), from one dpkg-query and one apt-cache policy call.
query_packages() {
    INSTALLED=() WANT=() CANDIDATE=() STATE=()
    (($# > 0)) || return 0
    read_dpkg "$@"
    read_policy "$@"
    judge_states INSTALLED "$@"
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
