#!/bin/bash
# Tarnwick provisioning engine: reports and installs the packages that the
# modules in modules/ cover, on a Debian or Ubuntu machine. See --help.
set -Eeuo pipefail

# The engine matches and parses text in the C locale, whatever the caller's:
# a bracket range such as [a-z] follows the locale's collation, which leaves
# out "i" in Turkish and "y" in Latvian. apt and dpkg still speak to the
# user in the user's own language (USER_LOCALE, see run_apt).
if [[ -n ${LC_ALL+set} ]]; then
    USER_LOCALE=(env "LC_ALL=$LC_ALL")
else
    USER_LOCALE=(env -u LC_ALL)
fi
export LC_ALL=C

# modules/ and config/ stand beside the real file, wherever it is run from.
ENGINE_PATH=${BASH_SOURCE[0]}
[[ ! -L $ENGINE_PATH ]] || ENGINE_PATH=$(readlink -f -- "$ENGINE_PATH")
[[ $ENGINE_PATH == */* ]] || ENGINE_PATH=./$ENGINE_PATH
ENGINE_DIR=${ENGINE_PATH%/*}

for ENGINE_FILE in modules/common.sh lib/history.sh; do
    if [[ ! -r $ENGINE_DIR/$ENGINE_FILE ]]; then
        printf 'tarnwick: cannot read %s\n' "$ENGINE_DIR/$ENGINE_FILE" >&2
        exit 7
    fi
done
# shellcheck source=modules/common.sh
source "$ENGINE_DIR/modules/common.sh"
# shellcheck source=lib/history.sh
source "$ENGINE_DIR/lib/history.sh"

trap 'die "$EXIT_BROKEN" "internal error: \"$BASH_COMMAND\" failed with status $? at line $LINENO"' ERR

# --- settings and profiles -----------------------------------------------------

LOG_FILE=/var/log/tarnwick.log
LOCK_TIMEOUT=300
LOCK_PROGRESS=10
LISTS_MAX_AGE=60

# conf_lines FILE: calls conf_entry KEY VALUE FILE:LINE for every "key = value"
# line; blank lines and lines starting with # are skipped.
conf_lines() {
    local file=$1 line number=0
    [[ -r $file ]] || die "$EXIT_BROKEN" "cannot read $file"
    while IFS= read -r line || [[ -n $line ]]; do
        number=$((number + 1))
        [[ ! $line =~ ^[[:space:]]*(#|$) ]] || continue
        [[ $line =~ ^[[:space:]]*([^=]*[^=[:space:]])[[:space:]]*=[[:space:]]*(.*)$ ]] ||
            die "$EXIT_BROKEN" "$file:$number: expected \"name = value\""
        conf_entry "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]%"${BASH_REMATCH[2]##*[![:space:]]}"}" "$file:$number"
    done <"$file"
}

load_settings() {
    conf_entry() {
        case $1 in
            log_file)
                [[ $2 == /* ]] || die "$EXIT_BROKEN" "$3: log_file must be an absolute path"
                LOG_FILE=$2
                ;;
            lock_timeout)
                [[ $2 =~ ^[0-9]{1,6}$ ]] || die "$EXIT_BROKEN" "$3: lock_timeout must be a number of seconds"
                LOCK_TIMEOUT=$((10#$2))
                ;;
            lock_progress)
                [[ $2 =~ ^[0-9]{1,6}$ && $2 =~ [1-9] ]] ||
                    die "$EXIT_BROKEN" "$3: lock_progress must be a number of seconds, at least 1"
                LOCK_PROGRESS=$((10#$2))
                ;;
            lists_max_age)
                [[ $2 =~ ^[0-9]{1,6}$ ]] || die "$EXIT_BROKEN" "$3: lists_max_age must be a number of minutes"
                LISTS_MAX_AGE=$((10#$2))
                ;;
            *) die "$EXIT_BROKEN" "$3: unknown setting $(quoted "$1")" ;;
        esac
    }
    conf_lines "$ENGINE_DIR/config/tarnwick.conf"
}

PROFILE_NAMES=()
declare -A PROFILE_MODULES=()

load_profiles() {
    conf_entry() {
        local key known=" ${TW_MODULE_KEYS[*]} "
        local -a keys
        split_commas "$2" keys
        for key in "${keys[@]}"; do
            [[ $known == *" $key "* && $key =~ ^[a-z_]+$ ]] ||
                die "$EXIT_BROKEN" "$3: profile $(quoted "$1") names an unknown module key: $(quoted "$key")"
        done
        PROFILE_NAMES+=("$1")
        PROFILE_MODULES[$1]=$2
    }
    conf_lines "$ENGINE_DIR/config/profiles.conf"
}

# --- command line --------------------------------------------------------------

ACTION="" ACTION_OPTION="" LIST="" DRY_RUN=0
ORIGINAL_ARGS=()

show_help() {
    local IFS=,
    cat <<EOF
Usage: tarnwick.sh --machine-status
       tarnwick.sh --history
       tarnwick.sh [--dry-run] --refresh-lists
       tarnwick.sh [--dry-run] --modules KEY[,KEY...]
       tarnwick.sh [--dry-run] --packages NAME[,NAME...]
       tarnwick.sh --list-modules | --list-profiles
       tarnwick.sh --help | --version

Installs and reports the packages of a Debian or Ubuntu workstation, grouped
in modules.

  --machine-status  Print one line per entry of the modules (of
                    alternatives such as firefox-esr|firefox, the one that
                    counts here: installed, else the first apt offers):
                    PACKAGE, module, package, state, installed, candidate
                    (TAB-separated; "(none)" for no version); then the same
                    for each installed package outside the modules that has
                    a newer candidate, with module "system"; then a line
                    SECURITY, package for each newer candidate that a
                    security archive offers; a line LISTS, seconds since the
                    epoch of the newest package-lists check (absent without
                    lists); then one SUMMARY line with the number of
                    packages in each state. The states:
                      CURRENT           installed, and apt offers nothing newer
                      UPDATE_AVAILABLE  installed, and apt offers a newer
                                        version
                      NOT_INSTALLED     not installed
                      UNAVAILABLE       not in the package repositories, or
                                        without an installation candidate
                      HELD              on hold while a newer version waits,
                                        or while not or partly installed:
                                        runs leave it alone
                      PHASED            installed; apt's upgrade defers the
                                        newer version on this machine
                                        (phased update): --modules defers
                                        it, --packages installs it
                      BROKEN            dpkg has it unpacked, half-configured
                                        or half-installed; a real run first
                                        repairs it
                    Changes nothing and needs no root. Fails when apt knows
                    no package lists. Read again while apt-get update or dpkg
                    changes what it reads.
  --history         Print apt's transactions from its history log (where
                    apt's configuration, Dir::Log::History, puts it) and its
                    rotated copies, newest first: one line per transaction,
                    RUN, start, end, requested by, command line, number
                    installed (or reinstalled), upgraded (or downgraded),
                    removed (or purged), then "ok" or "error: " and apt's
                    error; then one line per package of it: PKG, action
                    (install, upgrade, remove, purge, downgrade, reinstall),
                    package, from version, to version (TAB-separated;
                    "(none)" for no version, end or user). The command line
                    of a transaction of this engine's reads "Tarnwick: " and
                    the options of its run. Changes nothing and needs no
                    root; no log is no transactions, a log that cannot be
                    read fails it.
  --refresh-lists   Refresh the package lists (apt-get update) from every
                    source, whatever their age. Needs root; logged.
  --modules LIST    Install the packages of these modules, in catalogue order.
                    Keys: ${TW_MODULE_KEYS[*]}
  --packages LIST   Install or update these packages; each must belong to a
                    module, or be installed (a "system" record).
  --dry-run         Show what a real run would do, with apt's simulation of
                    its installs, all at once. Changes nothing and needs no
                    root.
  --list-modules    Print one line per module: key, TAB, label; in catalogue
                    order.
  --list-profiles   Print one line per profile: name, TAB, its --modules list.
  --help            Show this text.
  --version         Print the version.
                    These four go alone; they only read the engine's files.

Profiles (config/profiles.conf), each a --modules list:
$(for name in "${PROFILE_NAMES[@]}"; do printf '  %-20s %s\n' "$name" "${PROFILE_MODULES[$name]}"; done)

A real run needs root. It refreshes the package lists, unless they were
refreshed less than ${LISTS_MAX_AGE} minutes ago (lists_max_age; it says how
old they are), checks every package first, reports and skips packages the
repositories lack and packages on hold, installs the packages of all modules
in one apt call, non-interactively (phpMyAdmin keeps its questions in a call
of its own; after a failed call, module by module and then one package at a
time), reports the Apache, MySQL/MariaDB and Tor services, and waits up to
${LOCK_TIMEOUT}s for another package manager's lock, saying every
${LOCK_PROGRESS}s that it still waits. Each real run is logged to ${LOG_FILE}
(set in config/tarnwick.conf; root:adm, mode 0640, as Debian keeps apt's
logs, so that the adm group can read it; root:root where there is no adm).

Before it installs anything, a real run repairs broken packages as apt
suggests, but never removes one: when the repair needs a removal, or dpkg
was interrupted, it stops and says what to run. --modules defers phased
updates (PHASED); --packages installs them.

Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGTERM stops a real run: apt
ends the dpkg call under way, as after a Ctrl-C of its own, no later step
starts, and the summary says what was done, what was not and which packages
are left partly installed.

Exit status:
  0  success
  $EXIT_FAILED  some packages failed to install or update, or an apt command
     failed (in a dry run: apt's simulation says they would fail)
  $EXIT_USAGE  bad command line
  $EXIT_UNKNOWN  unknown module key or package name
  $EXIT_NEEDS_ROOT  a real run without root
  $EXIT_PKGDB  apt or dpkg cannot be read, or apt knows no package lists
  $EXIT_LOCK  a package lock stayed taken for longer than ${LOCK_TIMEOUT}s
  $EXIT_BROKEN  the engine's own files are broken, or an internal error
  $EXIT_REFRESH  the package lists could not be refreshed from every source (the
     summary names those sources; a run still installs from the lists it
     has, and exits $EXIT_FAILED instead when packages failed too)
  128+N  stopped by signal N: 129 SIGHUP, 130 SIGINT, 143 SIGTERM
EOF
}

set_action() {
    [[ -z $ACTION ]] || die "$EXIT_USAGE" "$2 cannot be combined with $ACTION_OPTION"
    ACTION=$1
    ACTION_OPTION=$2
}

parse_args() {
    ORIGINAL_ARGS=("$@")
    while (($# > 0)); do
        case $1 in
            --help | --version | --list-modules | --list-profiles)
                ((${#ORIGINAL_ARGS[@]} == 1)) || die "$EXIT_USAGE" "$1 goes alone, without other options"
                set_action "${1#--}" "$1"
                ;;
            --dry-run) DRY_RUN=1 ;;
            --machine-status) set_action status "$1" ;;
            --history) set_action history "$1" ;;
            --refresh-lists) set_action refresh "$1" ;;
            --modules | --packages)
                set_action "${1#--}" "$1"
                if (($# < 2)) || [[ -z $2 || $2 == -* ]]; then
                    die "$EXIT_USAGE" "$1 needs a comma-separated list"
                fi
                LIST=$2
                shift
                ;;
            *) die "$EXIT_USAGE" "unknown option: $(quoted "$1") (see --help)" ;;
        esac
        shift
    done
    [[ -n $ACTION ]] ||
        die "$EXIT_USAGE" "nothing to do: give --machine-status, --refresh-lists, --modules or --packages (see --help)"
    if ((DRY_RUN)) && [[ $ACTION == status || $ACTION == history ]]; then
        die "$EXIT_USAGE" "--dry-run goes with --modules or --packages; $ACTION_OPTION changes nothing anyway"
    fi
}

# --- what to do ----------------------------------------------------------------

PLAN_MODULES=()          # modules in catalogue order
declare -A PLAN_ENTRIES=() # module -> its entries in this run
PLAN_NAMES=()            # every name of the plan once

# plan_entry KEY ENTRY: adds the names of ENTRY not already planned.
declare -A PLANNED=()
plan_entry() {
    local key=$1 name kept=""
    local -a names
    split_entry "$2" names
    for name in "${names[@]}"; do
        [[ -z ${PLANNED[$name]-} ]] || continue
        PLANNED[$name]=1
        PLAN_NAMES+=("$name")
        kept+=${kept:+|}$name
    done
    [[ -n $kept ]] || return 0
    plan_module "$key"
    PLAN_ENTRIES[$key]+="${PLAN_ENTRIES[$key]:+ }$kept"
}

plan_module() {
    [[ -n ${PLAN_ENTRIES[$1]+set} ]] || PLAN_MODULES+=("$1")
    PLAN_ENTRIES[$1]+=""
}

# list_fault_item LIST: the item at LIST_FAULT_INDEX, quoted for a message.
list_fault_item() {
    local -a items
    split_commas "$1" items
    quoted "${items[LIST_FAULT_INDEX - 1]}"
}

plan_modules() {
    local key
    local -A wanted=()
    check_list "$1" '^[a-z_]+$' "${TW_MODULE_KEYS[@]}"
    case $LIST_FAULT in
        empty) die "$EXIT_USAGE" "empty entry in the list $(quoted "$1")" ;;
        ?*) die "$EXIT_UNKNOWN" "unknown module key: $(list_fault_item "$1") (known: ${TW_MODULE_KEYS[*]})" ;;
    esac
    for key in "${LIST_ITEMS[@]}"; do
        wanted[$key]=1
    done
    # Shown even when earlier modules cover all its packages: its own
    # steps, such as the service report, still apply.
    for key in "${TW_MODULE_KEYS[@]}"; do
        [[ -z ${wanted[$key]-} ]] || plan_module "$key"
    done
    local i
    for i in "${!ENTRIES[@]}"; do
        [[ -z ${wanted[${ENTRY_MODULE[i]}]-} ]] || plan_entry "${ENTRY_MODULE[i]}" "${ENTRIES[i]}"
    done
}

plan_packages() {
    local name
    local -A wanted=()
    check_list "$1" '^[a-z0-9][a-z0-9+.-]+$' "${CATALOGUE[@]}"
    # A package that dpkg has outside the catalogue is the report's "system"
    # record, and may be updated by its name too.
    # shellcheck disable=SC2046 # valid package names, one a line
    [[ $LIST_FAULT != unknown ]] || check_list "$1" '^[a-z0-9][a-z0-9+.-]+$' "${CATALOGUE[@]}" $(system_packages)
    case $LIST_FAULT in
        empty) die "$EXIT_USAGE" "empty entry in the list $(quoted "$1")" ;;
        invalid) die "$EXIT_UNKNOWN" "not a valid Debian package name: $(list_fault_item "$1")" ;;
        unknown) die "$EXIT_UNKNOWN" "package $(list_fault_item "$1") is not covered by any module" ;;
    esac
    for name in "${LIST_ITEMS[@]}"; do
        wanted[$name]=1
    done
    # Grouped by module (the catalogue lists each name under its first
    # module, in module order), so each module's own steps (services,
    # interactive installs) apply; each name stands alone, without
    # alternatives.
    for name in "${CATALOGUE[@]}"; do
        [[ -z ${wanted[$name]-} ]] || plan_entry "${OWNER[$name]}" "$name"
    done
    MODULE_LABEL[system]="Installed outside the modules"
    for name in "${LIST_ITEMS[@]}"; do
        [[ -n ${OWNER[$name]-} ]] || plan_entry system "$name"
    done
}

# system_packages: the names of the packages that dpkg has installed or
# partly installed outside the catalogue, one a line.
system_packages() {
    local out line IFS=$'\n'
    local -
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    out=$(exec dpkg-query -W -f='${db:Status-Status} ${Package}\n' 2>/dev/null) || true
    set -f
    for line in $out; do
        [[ $line =~ ^(installed|triggers-[a-z]+|unpacked|half-[a-z]+)\ (.*)$ ]] || continue
        [[ -n ${OWNER[${BASH_REMATCH[2]}]-} ]] || printf '%s\n' "${BASH_REMATCH[2]}"
    done
}

# --- running the plan ----------------------------------------------------------

DONE_INSTALLED=() DONE_UPDATED=() ALREADY_CURRENT=() SKIPPED=() FAILED=() FAILED_STEPS=() NOT_DONE=()
UNREACHED=()     # the sources that the refresh could not reach
REFRESH_FAILED=0 # the refresh failed (exit status EXIT_REFRESH)
SUMMARY_TEXT=""
declare -A BEFORE=()            # name -> its state when the run decided on it
declare -A MODULE_BATCH=()      # module -> its names for the combined apt call
declare -A MODULE_INTERACTIVE=() # module -> its names that keep their questions
declare -A OK=()                # name -> 1 once dpkg has it current (in a dry run: once a simulation with it succeeds)

require_root() {
    ((EUID == 0)) ||
        die "$EXIT_NEEDS_ROOT" "installing needs root: run it with sudo, or add --dry-run to only see what would be done"
}

# start_run: what a real run sets up before its first step: the log, a
# private directory for its pipes, the terminal for interactive apt calls,
# apt's directories and the signal traps.
start_run() {
    HISTORY_MARK=$(history_mark_value "${ORIGINAL_ARGS[@]}")
    RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-run.XXXXXX")
    { exec {TERMINAL_IN}<&0; } 2>/dev/null || exec {TERMINAL_IN}</dev/null
    start_log
    trap 'on_signal INT' INT
    trap 'on_signal HUP' HUP
    trap 'on_signal TERM' TERM
    apt_dirs
}

# start_log: every log line of a real run goes through one pipe to a filter
# that keeps what a person reads: of a line that carriage returns rewrite in
# place (dpkg's "(Reading database ... 5%"), only its final state. The
# filter ignores the signals that stop a run, so that it writes the run's
# outcome; it ends when the run closes the pipe.
LOG_PID=""
start_log() {
    local dir=${LOG_FILE%/*} pipe=$RUN_DIR/log
    if mkdir -p -- "${dir:-/}" 2>/dev/null && (umask 027 && : >>"$LOG_FILE") 2>/dev/null; then
        own_log
        (umask 077 && mkfifo -- "$pipe")
        exec {LOG_FD}<>"$pipe"
        (trap '' INT TERM HUP && exec sed -u -e 's/\r*$//' -e 's/.*\r//' {LOG_FD}>&- >>"$LOG_FILE") <"$pipe" &
        LOG_PID=$!
        LOG_COPY=$pipe
    else
        warn "cannot write the log $LOG_FILE; this run is not logged"
    fi
    log_line "---- run of $(quoted "$(readlink -f -- "$ENGINE_PATH")" "${ORIGINAL_ARGS[@]}"), started $(printf '%(%Y-%m-%d %H:%M:%S %Z)T' -1)"
    local user='\u'
    log_line "tarnwick $TW_VERSION, process $$, user ${user@P}${SUDO_USER:+ (through sudo by $SUDO_USER)}"
    trap 'end_run $?' EXIT
}

# end_run STATUS: the log's last line, the true exit status and the signal
# that ended the run, if one did; then the log is closed and the run's
# directory removed.
end_run() {
    local ended=""
    [[ -z $STOP_SIGNAL ]] || ended=", stopped by SIG$STOP_SIGNAL"
    log_line "outcome: exit status $1$ended${SUMMARY_TEXT:+; $SUMMARY_TEXT}"
    close_log
    [[ -z $RUN_DIR ]] || rm -rf -- "$RUN_DIR"
}

# own_log: the log is root:adm with mode 0640, as Debian keeps apt's term.log
# and syslog, so that the administrators' group reads it and no one else;
# root:root where there is no group adm. An existing log keeps its content.
own_log() {
    local owner=root:root
    ! getent group adm >/dev/null || owner=root:adm
    if ! { chown -- "$owner" "$LOG_FILE" && chmod 0640 -- "$LOG_FILE"; }; then
        warn "cannot make the log $LOG_FILE $owner with mode 0640"
    fi
}

# close_log: lets the filter write the last lines before the run ends.
close_log() {
    [[ -n $LOG_FD ]] || return 0
    exec {LOG_FD}>&-
    LOG_FD=""
    wait_for "$LOG_PID" || true
}

# stop_run: ends a run that a signal stopped, once no apt command of its
# own runs any more: says what was done, what was not and what dpkg has left
# partly installed, then exits with 128 + the signal.
stop_run() {
    local number
    STOPPING=1
    settle
    print_summary
    case $STOP_SIGNAL in
        HUP) number=1 ;;
        INT) number=2 ;;
        *) number=15 ;;
    esac
    exit $((128 + number))
}

# refresh_lists: a real run's refresh of the package lists; skipped when
# they are younger than lists_max_age, unless FORCE_REFRESH. A source that
# cannot be reached sets REFRESH_FAILED and UNREACHED; the run goes on with
# the lists it has, as apt does.
FORCE_REFRESH=0
refresh_lists() {
    local source rc=0
    update_command
    if ((FORCE_REFRESH == 0)) && lists_age && [[ -n $LISTS_AGE ]] && ((LISTS_AGE < LISTS_MAX_AGE * 60)); then
        say "The package lists were refreshed $(age_text "$LISTS_AGE"), within lists_max_age ($LISTS_MAX_AGE minutes): no refresh (--refresh-lists refreshes them)."
        return 0
    fi
    ((DRY_RUN == 0)) || {
        say "would run: $(quoted "${APT_COMMAND[@]}")"
        say "(this dry run reads the package lists already on this machine)"
        return 0
    }
    say "Refreshing the package lists: $(quoted "${APT_COMMAND[@]}")"
    CAPTURE=$RUN_DIR/refresh
    run_apt logged "${APT_COMMAND[@]}" || rc=$?
    CAPTURE=""
    if ((rc == 0)); then
        { mkdir -p -- "${REFRESH_STAMP%/*}" && : >"$REFRESH_STAMP"; } 2>/dev/null ||
            warn "cannot mark the package lists as refreshed in $REFRESH_STAMP"
        return 0
    fi
    REFRESH_FAILED=1
    while IFS= read -r source; do
        UNREACHED+=("$source")
    done < <(unreached_sources "$RUN_DIR/refresh")
    if ((${#UNREACHED[@]} > 0)); then
        local IFS=,
        warn "could not refresh the package lists from:${UNREACHED[*]/#/ }; going on with the lists already on this machine"
    else
        warn "refreshing the package lists failed (exit status $rc); going on with the lists already on this machine"
    fi
}

# age_text SECONDS: "12 minutes ago", "less than a minute ago".
age_text() {
    local minutes=$(($1 / 60))
    case $minutes in
        0) printf 'less than a minute ago' ;;
        1) printf '1 minute ago' ;;
        *) printf '%s minutes ago' "$minutes" ;;
    esac
}

# skip NAME REASON
skip() {
    SKIPPED+=("$1 ($2)")
    say "  skipped, $2: $1"
}

# attempt MODE NAME...: one apt-get install of the names, or in a dry run
# its simulation; returns apt-get's exit status.
attempt() {
    local mode=$1 rc=0
    shift
    install_command "$mode" "$@"
    if ((DRY_RUN == 0)); then
        say "  running: $(quoted "${APT_COMMAND[@]}")"
        run_apt "$mode" "${APT_COMMAND[@]}" || rc=$?
        ((rc == 0)) || report_damage
        return "$rc"
    fi
    say "  would run: $(quoted "${APT_COMMAND[@]}")"
    simulate "$@"
}

# simulate NAME...: apt's simulation of installing the names, shown.
simulate() {
    local rc=0
    install_command noninteractive "$@"
    say "  apt's simulation:"
    "${USER_LOCALE[@]}" apt-get -s "${APT_READ_OPTS[@]}" "${APT_INSTALL[@]}" 2>&1 | sed 's/^/    /' ||
        rc=${PIPESTATUS[0]}
    ((rc == 0)) || say "  apt's simulation says this would fail (exit status $rc)"
    return "$rc"
}

# report_damage: after a failed apt call, names the packages that dpkg has
# left partly installed, in DAMAGE too.
DAMAGE=""
report_damage() {
    DAMAGE=$(partly_installed)
    [[ -z $DAMAGE ]] || say "  dpkg has left these packages partly installed: $DAMAGE"
}

# try_install MODE NAME...: one attempt; marks in OK the names it leaves
# done (the names dpkg has current afterwards, read afresh; in a dry run,
# those of a simulation that succeeds). A failed apt call that still leaves
# all its names done is a failed step of its own. Returns apt-get's exit
# status.
try_install() {
    local mode=$1 rc=0 name all=1
    shift
    attempt "$mode" "$@" || rc=$?
    # After a call that succeeded, settle reads what dpkg has, once for all.
    ((DRY_RUN || rc == 0)) || read_machine "$@"
    for name; do
        if ((DRY_RUN || rc == 0)); then
            ((rc != 0)) || OK[$name]=1
        else
            [[ ${STATE[$name]} != CURRENT ]] || OK[$name]=1
        fi
        [[ -n ${OK[$name]-} ]] || all=0
    done
    if ((rc != 0 && all)); then
        FAILED_STEPS+=("apt-get install $* (exit status $rc${DAMAGE:+; partly installed: $DAMAGE})")
    fi
    return "$rc"
}

# install_group MODE NAME...: installs the names in one apt call; when that
# fails, the names it did not install one at a time, so that one broken
# package does not hold back the rest.
install_group() {
    local mode=$1 name rc=0
    local -a left=()
    shift
    try_install "$mode" "$@" || rc=$?
    ((rc != 0 && $# > 1)) || return 0
    for name; do
        [[ -n ${OK[$name]-} ]] || left+=("$name")
    done
    ((${#left[@]} == 0)) || say "  the combined install failed (exit status $rc); one package at a time:"
    for name in "${left[@]}"; do
        try_install "$mode" "$name" || true
    done
}

# undone NAME...: LEFT, those of the names not yet done.
undone() {
    local name
    LEFT=()
    for name; do
        [[ -n ${OK[$name]-} ]] || LEFT+=("$name")
    done
}

# process_module KEY: decides each entry of the module (the installs come
# after all modules have decided, in install_all).
process_module() {
    local key=$1 entry name chosen
    local -a entries names batch=() interactive=() to_install=() to_update=() current=()
    say ""
    say "== ${MODULE_LABEL[$key]} ($key)"
    read -ra entries <<<"${PLAN_ENTRIES[$key]}"
    ((${#entries[@]} > 0)) || say "  nothing more to do: the modules above cover its packages"
    for entry in "${entries[@]}"; do
        split_entry "$entry" names
        # Of alternatives, the one dpkg has (even partly), else the first
        # the archive offers (as the report chooses the one it lists).
        chosen=""
        for name in "${names[@]}"; do
            [[ -z ${INSTALLED[$name]-} ]] || { chosen=$name && break; }
        done
        for name in "${names[@]}"; do
            [[ -n $chosen ]] && break
            [[ -z ${CANDIDATE[$name]-} ]] || chosen=$name
        done
        for name in "${names[@]}"; do
            if [[ -n $chosen && $name != "$chosen" ]]; then
                say "  not needed: $name ($chosen is used in its place)"
                continue
            fi
            case ${STATE[$name]} in
                UNAVAILABLE) skip "$name" "${WHY[$name]}" ;;
                HELD) skip "$name" "held" ;;
                CURRENT) current+=("$name") ;;
                # apt's upgrade defers it on this machine; named, it is taken.
                PHASED) if [[ $ACTION == modules ]]; then
                    SKIPPED+=("$name (deferred by phasing)")
                    say "  deferred by phasing: $name"
                    continue
                fi ;;&
                # Still partly installed after the repair: installed again.
                NOT_INSTALLED | UPDATE_AVAILABLE | PHASED | BROKEN)
                    if [[ ${STATE[$name]} == NOT_INSTALLED || ${STATE[$name]} == BROKEN ]]; then
                        to_install+=("$name")
                    else
                        to_update+=("$name")
                    fi
                    if [[ -n ${INTERACTIVE[$name]-} ]]; then
                        interactive+=("$name")
                    else
                        batch+=("$name")
                    fi
                    ;;
            esac
        done
    done
    ALREADY_CURRENT+=("${current[@]}")
    ((${#current[@]} == 0)) || say "  already current: ${current[*]}"
    ((${#to_install[@]} == 0)) || say "  to install: ${to_install[*]}"
    ((${#to_update[@]} == 0)) || say "  to update: ${to_update[*]}"
    for name in "${batch[@]}" "${interactive[@]}"; do
        BEFORE[$name]=${STATE[$name]}
    done
    MODULE_BATCH[$key]="${batch[*]}"
    MODULE_INTERACTIVE[$key]="${interactive[*]}"
}

# install_all: one apt call installs the non-interactive names of every
# module; only when it fails, the names it left undone module by module
# (where more than one module has names), and there one at a time. Then each
# module's interactive names in apt calls of their own. A dry run shows
# these calls and simulates them together, once; only after a failed
# simulation the calls that would follow.
install_all() {
    local key name rc=0 modules=0
    local -a batch=() interactive=() names
    for key in "${PLAN_MODULES[@]}"; do
        read -ra names <<<"${MODULE_BATCH[$key]}"
        batch+=("${names[@]}")
        ((${#names[@]} == 0)) || modules=$((modules + 1))
        read -ra names <<<"${MODULE_INTERACTIVE[$key]}"
        interactive+=("${names[@]}")
    done
    ((${#batch[@]} + ${#interactive[@]} > 0)) || return 0
    say ""
    say "Installing, in one apt call for all modules:"
    if ((DRY_RUN)); then
        ((${#batch[@]} == 0)) || { install_command noninteractive "${batch[@]}" && say "  would run: $(quoted "${APT_COMMAND[@]}")"; }
        for key in "${PLAN_MODULES[@]}"; do
            read -ra names <<<"${MODULE_INTERACTIVE[$key]}"
            ((${#names[@]} == 0)) || { install_command interactive "${names[@]}" && say "  would run: $(quoted "${APT_COMMAND[@]}")"; }
        done
        simulate "${batch[@]}" "${interactive[@]}" || rc=$?
        for name in "${batch[@]}" "${interactive[@]}"; do
            ((rc != 0)) || OK[$name]=1
        done
        ((rc != 0)) || return 0
    elif ((${#batch[@]} > 0)); then
        try_install noninteractive "${batch[@]}" || rc=$?
    fi
    if ((rc != 0)); then
        if ((modules > 1)); then
            say "  the combined install failed (exit status $rc); module by module:"
        else
            say "  the combined install failed (exit status $rc); one package at a time:"
        fi
    fi
    for key in "${PLAN_MODULES[@]}"; do
        read -ra names <<<"${MODULE_BATCH[$key]}"
        undone "${names[@]}"
        if ((${#LEFT[@]} > 0 && modules > 1)); then
            say "  ${MODULE_LABEL[$key]} ($key):"
            install_group noninteractive "${LEFT[@]}"
        else
            for name in "${LEFT[@]}"; do
                try_install noninteractive "$name" || true
            done
        fi
        read -ra names <<<"${MODULE_INTERACTIVE[$key]}"
        undone "${names[@]}"
        ((${#LEFT[@]} == 0)) || {
            say "  ${LEFT[*]} asks its configuration questions in its own apt call:"
            install_group interactive "${LEFT[@]}"
        }
    done
}

# settle: what became of each name the run meant to install or update, in
# module order: dpkg's state after the run decides (in a dry run, the
# simulations).
settle() {
    local key name
    local -a names todo=()
    DONE_INSTALLED=() DONE_UPDATED=() FAILED=() NOT_DONE=()
    for key in "${PLAN_MODULES[@]}"; do
        read -ra names <<<"${MODULE_BATCH[$key]-} ${MODULE_INTERACTIVE[$key]-}"
        todo+=("${names[@]}")
    done
    ((DRY_RUN || ${#todo[@]} == 0)) || read_machine "${todo[@]}"
    for name in "${todo[@]}"; do
        if ((DRY_RUN == 0)); then
            OK[$name]=""
            [[ ${STATE[$name]} != CURRENT ]] || OK[$name]=1
        fi
        if [[ -n ${OK[$name]-} ]]; then
            case ${BEFORE[$name]} in
                UPDATE_AVAILABLE | PHASED) DONE_UPDATED+=("$name") ;;
                *) DONE_INSTALLED+=("$name") ;;
            esac
        elif [[ -n $STOP_SIGNAL ]]; then
            NOT_DONE+=("$name")
        else
            FAILED+=("$name")
        fi
    done
}

report_all_services() {
    local key
    for key in "${PLAN_MODULES[@]}"; do
        [[ -z ${MODULE_SERVICES[$key]-} ]] || { say "" && say "Services of ${MODULE_LABEL[$key]} ($key):" && report_services "$key"; }
    done
}

# summary_part LABEL NAME...: "label N" for the totals line, and a list line.
summary_part() {
    local label=$1
    shift
    local IFS=,
    SUMMARY_TEXT+="${SUMMARY_TEXT:+, }$label $#"
    (($# == 0)) || say "  $label:${*/#/ }"
}

print_summary() {
    local would="" damage IFS=" "
    STOPPING=1
    ((DRY_RUN == 0)) || would="would be "
    SUMMARY_TEXT=""
    say ""
    if [[ -n $STOP_SIGNAL ]]; then
        say "Interrupted by SIG$STOP_SIGNAL: the run stopped before its end, once its apt command had ended."
    fi
    say "Summary:"
    if ((REFRESH_FAILED)); then
        local IFS=,
        if ((${#UNREACHED[@]} > 0)); then
            say "  package lists not refreshed from:${UNREACHED[*]/#/ }"
        else
            say "  package lists not refreshed (apt-get update failed)"
        fi
        IFS=" "
    fi
    summary_part "${would}installed" "${DONE_INSTALLED[@]}"
    summary_part "${would}updated" "${DONE_UPDATED[@]}"
    summary_part "already current" "${ALREADY_CURRENT[@]}"
    summary_part "${would}skipped" "${SKIPPED[@]}"
    summary_part "${would:+would have }failed" "${FAILED[@]}" "${FAILED_STEPS[@]}"
    if [[ -n $STOP_SIGNAL ]]; then
        summary_part "not done" "${NOT_DONE[@]}"
        damage=$(partly_installed)
        [[ -z $damage ]] || say "  left partly installed: $damage"
    fi
    say "Totals: $SUMMARY_TEXT"
}

provision() {
    local key
    if ((DRY_RUN)); then
        say "Dry run: nothing on this machine changes; apt only simulates."
        apt_dirs
        # As root apt writes its binary caches and a planner log even when
        # it only simulates; a dry run writes nothing. Where the user cannot
        # write them anyway, apt reads the caches it has.
        if ((EUID == 0)) || [[ -w ${PKG_CACHE%/*} ]]; then
            APT_READ_OPTS=(-o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Dir::Log::Planner=)
        fi
    else
        require_root
        start_run
    fi
    refresh_lists
    read_machine "${PLAN_NAMES[@]}"
    repair_broken
    for key in "${PLAN_MODULES[@]}"; do
        process_module "$key"
    done
    install_all
    report_all_services
    settle
    print_summary
    ((${#FAILED[@]} + ${#FAILED_STEPS[@]} == 0)) || exit "$EXIT_FAILED"
    ((REFRESH_FAILED == 0)) || exit "$EXIT_REFRESH"
}

# refresh_only: --refresh-lists.
refresh_only() {
    FORCE_REFRESH=1
    if ((DRY_RUN)); then
        update_command
        say "Dry run: nothing on this machine changes."
        say "would run: $(quoted "${APT_COMMAND[@]}")"
        return 0
    fi
    require_root
    start_run
    refresh_lists
    if ((REFRESH_FAILED)); then
        local IFS=,
        SUMMARY_TEXT="package lists not refreshed from every source"
        ((${#UNREACHED[@]} == 0)) || SUMMARY_TEXT="package lists not refreshed from:${UNREACHED[*]/#/ }"
        say "$SUMMARY_TEXT"
        exit "$EXIT_REFRESH"
    fi
    SUMMARY_TEXT="package lists refreshed from every source"
    say "The package lists were refreshed from every source."
}

list_modules() {
    local key
    for key in "${TW_MODULE_KEYS[@]}"; do
        printf '%s\t%s\n' "$key" "${MODULE_LABEL[$key]}"
    done
}

list_profiles() {
    local name
    for name in "${PROFILE_NAMES[@]}"; do
        printf '%s\t%s\n' "$name" "${PROFILE_MODULES[$name]}"
    done
}

main() {
    load_settings
    parse_args "$@"
    case $ACTION in
        version) printf '%s\n' "$TW_VERSION" ;;
        refresh) refresh_only ;;
        history) history_report || exit "$?" ;;
        help) load_profiles && show_help ;;
        list-profiles) load_profiles && list_profiles ;;
        *)
            load_catalogue
            case $ACTION in
                list-modules) list_modules ;;
                status) machine_report ;;
                modules) plan_modules "$LIST" && provision ;;
                packages) plan_packages "$LIST" && provision ;;
            esac
            ;;
    esac
}

main "$@"
