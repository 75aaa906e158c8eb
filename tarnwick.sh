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

if [[ ! -r $ENGINE_DIR/modules/common.sh ]]; then
    printf 'tarnwick: cannot read %s\n' "$ENGINE_DIR/modules/common.sh" >&2
    exit 7
fi
# shellcheck source=modules/common.sh
source "$ENGINE_DIR/modules/common.sh"

trap 'die "$EXIT_BROKEN" "internal error: \"$BASH_COMMAND\" failed with status $? at line $LINENO"' ERR

# --- settings and profiles -----------------------------------------------------

LOG_FILE=/var/log/tarnwick.log
LOCK_TIMEOUT=300
LOCK_PROGRESS=10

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
  --modules LIST    Install the packages of these modules, in catalogue order.
                    Keys: ${TW_MODULE_KEYS[*]}
  --packages LIST   Install or update these packages; each must belong to a
                    module, or be installed (a "system" record).
  --dry-run         Show what a real run would do, with apt's simulation of
                    each install. Changes nothing and needs no root.
  --list-modules    Print one line per module: key, TAB, label; in catalogue
                    order.
  --list-profiles   Print one line per profile: name, TAB, its --modules list.
  --help            Show this text.
  --version         Print the version.
                    These four go alone; they only read the engine's files.

Profiles (config/profiles.conf), each a --modules list:
$(for name in "${PROFILE_NAMES[@]}"; do printf '  %-20s %s\n' "$name" "${PROFILE_MODULES[$name]}"; done)

A real run needs root. It refreshes the package lists once, checks every
package first, reports and skips packages the repositories lack and packages
on hold, installs non-interactively (phpMyAdmin keeps its questions), reports
the Apache, MySQL/MariaDB and Tor services after their modules, and waits up
to ${LOCK_TIMEOUT}s for another package manager's lock, saying every
${LOCK_PROGRESS}s that it still waits. Each real run is logged to ${LOG_FILE}
(set in config/tarnwick.conf; root:adm, mode 0640, as Debian keeps apt's
logs, so that the adm group can read it; root:root where there is no adm).

Before it installs anything, a real run repairs broken packages as apt
suggests, but never removes one: when the repair needs a removal, or dpkg
was interrupted, it stops and says what to run. --modules defers phased
updates (PHASED); --packages installs them.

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
        die "$EXIT_USAGE" "nothing to do: give --machine-status, --modules or --packages (see --help)"
    if ((DRY_RUN)) && [[ $ACTION == status ]]; then
        die "$EXIT_USAGE" "--dry-run goes with --modules or --packages; --machine-status changes nothing anyway"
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

DONE_INSTALLED=() DONE_UPDATED=() ALREADY_CURRENT=() SKIPPED=() FAILED=() FAILED_STEPS=()
SUMMARY_TEXT=""

require_root() {
    ((EUID == 0)) ||
        die "$EXIT_NEEDS_ROOT" "installing needs root: run it with sudo, or add --dry-run to only see what would be done"
}

# start_log: every log line of a real run goes through one pipe to a filter
# that keeps what a person reads: of a line that carriage returns rewrite in
# place (dpkg's "(Reading database ... 5%"), only its final state.
start_log() {
    local dir=${LOG_FILE%/*}
    if mkdir -p -- "${dir:-/}" 2>/dev/null && (umask 027 && : >>"$LOG_FILE") 2>/dev/null; then
        own_log
        # The filter outlives a Ctrl-C long enough to write the run's outcome;
        # it ends when the run closes the pipe.
        exec {LOG_FD}> >(trap '' INT TERM HUP && exec sed -u -e 's/\r*$//' -e 's/.*\r//' >>"$LOG_FILE")
        LOG_PID=$!
        LOG_COPY=/dev/fd/$LOG_FD
    else
        warn "cannot write the log $LOG_FILE; this run is not logged"
    fi
    log_line "---- run of $(quoted "$(readlink -f -- "$ENGINE_PATH")" "${ORIGINAL_ARGS[@]}"), started $(printf '%(%Y-%m-%d %H:%M:%S %Z)T' -1)"
    log_line "tarnwick $TW_VERSION, process $$, user $(id -un)${SUDO_USER:+ (through sudo by $SUDO_USER)}"
    trap 'log_line "outcome: exit status $?${SUMMARY_TEXT:+; $SUMMARY_TEXT}"; close_log' EXIT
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
    wait "$LOG_PID" || true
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

# try_install MODE NAME...: one attempt; adds the names it leaves done to the
# caller's `ok` (the names dpkg has current afterwards, read afresh; in a
# dry run, those of a simulation that succeeds). A failed apt call that still
# leaves all its names done is a failed step of its own. Returns apt-get's
# exit status.
try_install() {
    local mode=$1 rc=0 name all=1
    shift
    attempt "$mode" "$@" || rc=$?
    ((DRY_RUN)) || read_machine "$@"
    for name; do
        if ((DRY_RUN)); then
            ((rc != 0)) || ok[$name]=1
        else
            [[ ${STATE[$name]} != CURRENT ]] || ok[$name]=1
        fi
        [[ -n ${ok[$name]-} ]] || all=0
    done
    if ((rc != 0 && all)); then
        FAILED_STEPS+=("apt-get install $* (exit status $rc${DAMAGE:+; partly installed: $DAMAGE})")
    fi
    return "$rc"
}

# install_group MODE NAME...: installs the names in one apt call; when that
# fails, the names it did not install one at a time, so that one broken
# package does not hold back the rest. Then records what became of each.
install_group() {
    local mode=$1 name rc=0
    local -a left=()
    local -A before=() ok=()
    shift
    for name; do
        before[$name]=${STATE[$name]}
    done
    try_install "$mode" "$@" || rc=$?
    if ((rc != 0 && $# > 1)); then
        for name; do
            [[ -n ${ok[$name]-} ]] || left+=("$name")
        done
        ((${#left[@]} == 0)) || say "  the combined install failed (exit status $rc); one package at a time:"
        for name in "${left[@]}"; do
            try_install "$mode" "$name" || true
        done
    fi
    for name; do
        if [[ -z ${ok[$name]-} ]]; then
            FAILED+=("$name")
        elif [[ ${before[$name]} == NOT_INSTALLED ]]; then
            DONE_INSTALLED+=("$name")
        else
            DONE_UPDATED+=("$name")
        fi
    done
}

# process_module KEY: decides each entry of the module, then installs.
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
    ((${#batch[@]} == 0)) || install_group noninteractive "${batch[@]}"
    if ((${#interactive[@]} > 0)); then
        say "  ${interactive[*]} asks its configuration questions in its own apt call:"
        install_group interactive "${interactive[@]}"
    fi
    report_services "$key"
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
    local would=""
    ((DRY_RUN == 0)) || would="would be "
    say ""
    say "Summary:"
    summary_part "${would}installed" "${DONE_INSTALLED[@]}"
    summary_part "${would}updated" "${DONE_UPDATED[@]}"
    summary_part "already current" "${ALREADY_CURRENT[@]}"
    summary_part "${would}skipped" "${SKIPPED[@]}"
    summary_part "${would:+would have }failed" "${FAILED[@]}" "${FAILED_STEPS[@]}"
    say "Totals: $SUMMARY_TEXT"
}

provision() {
    local key
    if ((DRY_RUN)); then
        say "Dry run: nothing on this machine changes; apt only simulates."
        # As root apt writes its binary caches and a planner log even when
        # it only simulates; a dry run writes nothing.
        APT_READ_OPTS=(-o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Dir::Log::Planner=)
    else
        require_root
        start_log
        find_lock_files
    fi
    update_command
    if ((DRY_RUN)); then
        say "would run: $(quoted "${APT_COMMAND[@]}")"
        say "(this dry run reads the package lists already on this machine)"
    else
        say "Refreshing the package lists: $(quoted "${APT_COMMAND[@]}")"
        if ! run_apt logged "${APT_COMMAND[@]}"; then
            warn "refreshing the package lists failed; going on with the lists already on this machine"
            FAILED_STEPS+=("refreshing the package lists")
        fi
    fi
    read_machine "${PLAN_NAMES[@]}"
    repair_broken
    for key in "${PLAN_MODULES[@]}"; do
        process_module "$key"
    done
    print_summary
    ((${#FAILED[@]} + ${#FAILED_STEPS[@]} == 0)) || exit "$EXIT_FAILED"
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
