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
declare -A MODULE_ENTRIES=()  # key -> entries separated by spaces, in list order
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
    MODULE_LABEL[$key]=$label
    MODULE_ENTRIES[$key]="$*"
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
    IFS="|" read -ra split_entry_out <<<"$1"
}

load_catalogue() {
    local key file entry name
    local -a entries alternatives
    for key in "${TW_MODULE_KEYS[@]}"; do
        file=$ENGINE_DIR/modules/$key.sh
        [[ -r $file ]] || die "$EXIT_BROKEN" "cannot read module file $file"
        # shellcheck source=/dev/null
        source "$file"
        [[ -n ${MODULE_LABEL[$key]-} ]] || die "$EXIT_BROKEN" "$file does not define module $key"
        read -ra entries <<<"${MODULE_ENTRIES[$key]}"
        for entry in "${entries[@]}"; do
            split_entry "$entry" alternatives
            for name in "${alternatives[@]}"; do
                valid_package_name "$name" || die "$EXIT_BROKEN" "$file lists an invalid package name: $(quoted "$name")"
                [[ -z ${OWNER[$name]-} ]] || continue
                OWNER[$name]=$key
                CATALOGUE+=("$name")
            done
        done
    done
}

# --- package state -------------------------------------------------------------

declare -A STATE=() INSTALLED=() CANDIDATE=() WANT=()

# Extra apt options for read-only use (a dry run must not even write apt's cache).
APT_READ_OPTS=()

dpkg_admindir() {
    printf '%s' "${DPKG_ADMINDIR:-/var/lib/dpkg}"
}

# dpkg-query treats a missing database as an empty one, so check it first.
check_dpkg_readable() {
    local status_file reason
    status_file=$(dpkg_admindir)/status
    if ! reason=$({ : <"$status_file"; } 2>&1); then
        die "$EXIT_PKGDB" "cannot read dpkg's status database $status_file: ${reason##*: }"
    fi
}

# query_dpkg NAME...: INSTALLED (only for status "installed") and WANT.
query_dpkg() {
    local out rc=0 name want status version
    check_dpkg_readable
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    out=$(LC_ALL=C dpkg-query -W -f='${Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n' -- "$@" \
        2> >(grep -v '^dpkg-query: no packages found matching ' >&2 || true)) || rc=$?
    # Status 1 only means that some names are unknown to dpkg.
    ((rc <= 1)) || die "$EXIT_PKGDB" "dpkg-query could not read the package database in $(dpkg_admindir) (exit status $rc)"
    for name in "$@"; do
        unset 'INSTALLED[$name]' 'WANT[$name]'
    done
    while IFS=$'\t' read -r name want status version; do
        [[ -n $name ]] || continue
        # One line per architecture: an installed instance decides.
        [[ -z ${INSTALLED[$name]-} ]] || continue
        WANT[$name]=$want
        [[ $status != installed ]] || INSTALLED[$name]=$version
    done <<<"$out"
}

# query_candidates NAME...: CANDIDATE for the names apt offers.
query_candidates() {
    local out rc=0 line current="" candidate
    local -a lines
    out=$(LC_ALL=C apt-cache "${APT_READ_OPTS[@]}" policy -- "$@") || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    for current in "$@"; do
        unset 'CANDIDATE[$current]'
    done
    current=""
    mapfile -t lines <<<"$out"
    for line in "${lines[@]}"; do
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

# query_packages NAME...: one dpkg-query and one apt-cache policy call for all
# names, then STATE for each.
query_packages() {
    local name installed candidate
    (($# > 0)) || return 0
    query_dpkg "$@"
    query_candidates "$@"
    for name in "$@"; do
        installed=${INSTALLED[$name]-}
        candidate=${CANDIDATE[$name]-}
        if [[ -n $installed ]]; then
            STATE[$name]=CURRENT
            if [[ -n $candidate && $candidate != "$installed" ]] &&
                dpkg --compare-versions "$candidate" gt "$installed"; then
                STATE[$name]=UPDATE_AVAILABLE
            fi
        elif [[ -n $candidate ]]; then
            STATE[$name]=NOT_INSTALLED
        else
            STATE[$name]=UNAVAILABLE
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
# meantime, waits and tries again, within lock_timeout. MODE "logged" copies the
# output into the log; "interactive" leaves the terminal to apt alone.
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
            "$@" 2>&1 | tee -a -- "${LOG_FILE_OPEN:-/dev/null}" || rc=${PIPESTATUS[0]}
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
