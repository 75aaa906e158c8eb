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
declare -A OWNER=()           # package -> first module that lists it

LOG_FD=""                     # open only during a real run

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

# read_dpkg LINE...: INSTALLED (only for status "installed") and WANT from
# dpkg-query lines.
read_dpkg() {
    local line name want status rest tab=$'\t'
    for line in "$@"; do
        name=${line%%"$tab"*} rest=${line#*"$tab"}
        want=${rest%%"$tab"*} rest=${rest#*"$tab"}
        status=${rest%%"$tab"*}
        [[ -n $name ]] || continue
        # One line per architecture: an installed instance decides.
        [[ -z ${INSTALLED[$name]-} ]] || continue
        WANT[$name]=$want
        [[ $status != installed ]] || INSTALLED[$name]=${rest#*"$tab"}
    done
}

# read_policy LINE...: CANDIDATE from apt-cache policy lines.
read_policy() {
    local line current="" candidate
    for line in "$@"; do
        case $line in
            '  Candidate: '*)
                candidate=${line#  Candidate: }
                if [[ -n $current && $candidate != '(none)' ]]; then
                    CANDIDATE[$current]=$candidate
                fi
                current=""
                ;;
            ' '*) ;;
            *:)
                # "name:" or "name:arch:"; the first block of a name decides.
                current=${line%%:*}
                [[ -z ${CANDIDATE[$current]-} ]] || current=""
                ;;
        esac
    done
}

# Commands in process substitutions end with `|| exit "$?"`: their failure is
# the caller's to judge, not the ERR trap's.

# query_dpkg NAME...: INSTALLED and WANT, from one dpkg-query call.
query_dpkg() {
    local rc=0 name
    local -a lines
    check_dpkg_readable
    mapfile -t lines < <(LC_ALL=C dpkg-query -W -f="$DPKG_FORMAT" -- "$@" 2>/dev/null || exit "$?")
    wait "$!" || rc=$?
    dpkg_failed "$rc" "$@"
    for name in "$@"; do
        unset 'INSTALLED[$name]' 'WANT[$name]'
    done
    read_dpkg "${lines[@]}"
}

# query_packages NAME...: STATE, INSTALLED, CANDIDATE and WANT for the names
# (and only these), from one dpkg-query and one apt-cache policy call, run
# side by side.
query_packages() {
    local name installed candidate dpkg_fd apt_fd dpkg_pid apt_pid rc
    local -a dpkg_lines apt_lines
    local -A compare=()
    (($# > 0)) || return 0
    check_dpkg_readable
    exec {dpkg_fd}< <(LC_ALL=C dpkg-query -W -f="$DPKG_FORMAT" -- "$@" 2>/dev/null || exit "$?")
    dpkg_pid=$!
    exec {apt_fd}< <(LC_ALL=C apt-cache "${APT_READ_OPTS[@]}" policy -- "$@" || exit "$?")
    apt_pid=$!
    mapfile -t dpkg_lines <&"$dpkg_fd"
    mapfile -t apt_lines <&"$apt_fd"
    exec {dpkg_fd}<&- {apt_fd}<&-
    rc=0
    wait "$dpkg_pid" || rc=$?
    dpkg_failed "$rc" "$@"
    rc=0
    wait "$apt_pid" || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    INSTALLED=() WANT=() CANDIDATE=() STATE=()
    read_dpkg "${dpkg_lines[@]}"
    read_policy "${apt_lines[@]}"

    # dpkg decides whether a differing candidate is newer; those few calls
    # run side by side too.
    for name in "$@"; do
        installed=${INSTALLED[$name]-}
        candidate=${CANDIDATE[$name]-}
        if [[ -n $installed ]]; then
            STATE[$name]=CURRENT
            if [[ -n $candidate && $candidate != "$installed" ]]; then
                # A simple command: the child runs dpkg in its place, no trap.
                dpkg --compare-versions "$candidate" gt "$installed" &
                compare[$name]=$!
            fi
        elif [[ -n $candidate ]]; then
            STATE[$name]=NOT_INSTALLED
        else
            STATE[$name]=UNAVAILABLE
        fi
    done
    for name in "${!compare[@]}"; do
        if wait "${compare[$name]}"; then
            STATE[$name]=UPDATE_AVAILABLE
        fi
    done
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

# wait_for_locks DEADLINE: waits while another package manager holds a lock.
# Lock files are only looked at, never removed.
wait_for_locks() {
    local deadline=$1 holder announced=""
    while holder=$(held_lock) && [[ -n $holder ]]; do
        if ((SECONDS >= deadline)); then
            die "$EXIT_LOCK" "gave up after waiting ${LOCK_TIMEOUT}s for $holder; the lock file is left alone: run again once that package manager has finished"
        fi
        if [[ $holder != "$announced" ]]; then
            say "Waiting up to ${LOCK_TIMEOUT}s for $holder."
            announced=$holder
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
            "$@" || rc=$?
        else
            "$@" </dev/null 2>&1 | tee -a -- "${LOG_FILE_OPEN:-/dev/null}" || rc=${PIPESTATUS[0]}
        fi
        log_line "exit status $rc"
        if ((rc != 0)) && [[ -n $(held_lock) ]] && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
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
