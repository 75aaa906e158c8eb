#!/bin/bash
# Tarnwick provisioning engine: reports and installs the packages that the
# modules in modules/ cover, on a Debian or Ubuntu machine. See --help.
# shellcheck disable=SC2034 # settings and arrays that the libraries read

# The engine needs bash 5.1 or later, as its package declares.
if ((BASH_VERSINFO[0] < 5 || (BASH_VERSINFO[0] == 5 && BASH_VERSINFO[1] < 1))); then
    printf 'tarnwick: this engine needs bash 5.1 or later; this is bash %s\n' "$BASH_VERSION" >&2
    exit 7
fi
set -Eeuo pipefail

TW_VERSION=2.0.4

# lib/, modules/ and config/ stand beside the real file, wherever it is run from.
ENGINE_PATH=${BASH_SOURCE[0]}
[[ ! -L $ENGINE_PATH ]] || ENGINE_PATH=$(readlink -f -- "$ENGINE_PATH")
[[ $ENGINE_PATH == */* ]] || ENGINE_PATH=./$ENGINE_PATH
ENGINE_DIR=${ENGINE_PATH%/*}

for TW_FILE in lib/wait.sh lib/output.sh lib/history.sh lib/catalogue.sh lib/machine.sh lib/locks.sh \
    lib/apt_run.sh lib/refresh.sh lib/repair.sh lib/services.sh lib/plan.sh lib/install.sh lib/updates.sh \
    lib/preview.sh lib/restart.sh lib/package_info.sh modules/common.sh; do
    if [[ ! -r $ENGINE_DIR/$TW_FILE ]]; then
        printf 'tarnwick: cannot read %s\n' "$ENGINE_DIR/$TW_FILE" >&2
        exit 7
    fi
    # shellcheck source=/dev/null
    source "$ENGINE_DIR/$TW_FILE"
done
unset TW_FILE
if [[ ! -r $JUDGE_AWK ]]; then
    printf 'tarnwick: cannot read %s\n' "$JUDGE_AWK" >&2
    exit 7
fi

# The engine matches and parses text in the C locale, whatever the caller's:
# a bracket range such as [a-z] follows the locale's collation, which leaves
# out "i" in Turkish and "y" in Latvian. apt and dpkg still speak to the
# user in the user's own language (USER_LOCALE, see run_apt).
keep_user_locale
export LC_ALL=C

trap 'die "$EXIT_BROKEN" "internal error: \"$BASH_COMMAND\" failed with status $? at line $LINENO"' ERR

# --- settings and profiles -----------------------------------------------------

LOG_FILE=/var/log/tarnwick.log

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
            reboot_file)
                [[ $2 == /* ]] || die "$EXIT_BROKEN" "$3: reboot_file must be an absolute path"
                REBOOT_FILE=$2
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

ACTION="" ACTION_OPTION="" LIST="" PREVIEW=0
ORIGINAL_ARGS=()

show_help() {
    local IFS=,
    cat <<EOF
Usage: tarnwick.sh --machine-status
       tarnwick.sh --history
       tarnwick.sh --package-info NAME
       tarnwick.sh [--dry-run] --refresh-lists
       tarnwick.sh [--dry-run] --modules KEY[,KEY...]
       tarnwick.sh [--dry-run] --packages NAME[,NAME...]
       tarnwick.sh [--dry-run] --updates all|security
       tarnwick.sh --preview --modules LIST | --packages LIST | --updates KIND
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
                    lists); a line RESTART, reason for each reason the
                    machine must restart (a package asked for it through
                    reboot_file, or a newer kernel image of the running
                    kernel's flavour is installed); then one SUMMARY line
                    with the number of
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
                    changes what it reads; fails when that goes on for
                    ${REREAD_SECONDS}s.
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
  --package-info NAME
                    Print what the package NAME is, one line each: FIELD,
                    TAB, value, for the fields Package, Summary,
                    Description (one line per line of the long text),
                    Section, Homepage, Download-Size and Installed-Size (in
                    bytes), Origin (the archive that offers the version
                    described) and Reason (why it has its state in the
                    report); each where it applies. The version described
                    is the candidate, else the installed one. NAME is any
                    name of the modules or an installed package; any other
                    name exits with status 2. Changes nothing and needs no
                    root.
  --refresh-lists   Refresh the package lists (apt-get update) from every
                    source, whatever their age. Needs root; logged.
  --modules LIST    Install the packages of these modules, in catalogue order.
                    Keys: ${TW_MODULE_KEYS[*]}
  --packages LIST   Install or update these packages; each must belong to a
                    module, or be installed (a "system" record).
  --updates all     Install every update the report offers: each package
                    that is UPDATE_AVAILABLE, in the modules or outside them
                    ("system"), as --packages with those names would; held
                    and phased packages stay as they are. Says so, and exits
                    0, when there is none.
  --updates security
                    The same for the updates whose newer version a security
                    archive offers (the report's SECURITY lines) alone.
  --preview         With --modules, --packages or --updates: what that run
                    would do, planned as the run plans it and simulated by
                    apt against the package lists as they are, printed as
                    TAB-separated lines:
                      SKIP, name, reason  for each name the run leaves alone
                        (held, deferred by phasing, unavailable, already
                        current)
                      STOP, message  when the run would stop before
                        installing (a repair that needs a removal, an
                        interrupted dpkg); exit status $EXIT_FAILED
                      FAIL, name, apt's words  for each name apt cannot
                        install even on its own (a run fails it); exit
                        status $EXIT_FAILED
                      CHANGE, install|upgrade|remove, name, from, to,
                        requested|pulled  for each package apt would change
                        ("(none)" for no version; "requested" for the run's
                        own names, "pulled" for what comes along)
                      SIZE, download bytes, disk change bytes  last: what is
                        still to be downloaded (apt's archive cache counts)
                        and the change in disk space, as apt counts them
                    When apt could install the names only by removing
                    packages, which a run never does, the CHANGE lines say
                    what it would remove and the exit status is $EXIT_FAILED.
                    Changes nothing and needs no root; not with --dry-run.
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

Before it installs anything, a real run finishes dpkg's interrupted work
(dpkg --configure -a) and repairs broken packages as apt suggests, but never
removes one: when the repair needs a removal, it stops and says what to run. --modules defers phased
updates (PHASED); --packages installs them.

Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGTERM stops a real run: the
dpkg call under way ends, apt starts no further dpkg call, no later step
starts, and the summary says what was done, what was not and which packages
are left unpacked but not configured (the next run configures them first).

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
  $EXIT_CHANGING  the package lists or dpkg's database kept changing while the
     engine read them, for ${REREAD_SECONDS}s; try again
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
            --preview) PREVIEW=1 ;;
            --machine-status) set_action status "$1" ;;
            --history) set_action history "$1" ;;
            --refresh-lists) set_action refresh "$1" ;;
            --package-info)
                set_action package-info "$1"
                (($# == 2 && ${#ORIGINAL_ARGS[@]} == 2)) || die "$EXIT_USAGE" "--package-info takes one package name, alone"
                LIST=$2
                shift
                ;;
            --modules | --packages)
                set_action "${1#--}" "$1"
                if (($# < 2)) || [[ -z $2 || $2 == -* ]]; then
                    die "$EXIT_USAGE" "$1 needs a comma-separated list"
                fi
                LIST=$2
                shift
                ;;
            --updates)
                set_action updates "$1"
                if (($# < 2)) || [[ $2 != all && $2 != security ]]; then
                    die "$EXIT_USAGE" "--updates needs \"all\" or \"security\""
                fi
                LIST=$2
                shift
                ;;
            *) die "$EXIT_USAGE" "unknown option: $(quoted "$1") (see --help)" ;;
        esac
        shift
    done
    [[ -n $ACTION ]] ||
        die "$EXIT_USAGE" "nothing to do: give --machine-status, --refresh-lists, --modules, --packages or --updates (see --help)"
    if ((DRY_RUN)) && [[ $ACTION == status || $ACTION == history || $ACTION == package-info ]]; then
        die "$EXIT_USAGE" "--dry-run goes with --modules, --packages or --updates; $ACTION_OPTION changes nothing anyway"
    fi
    if ((PREVIEW)) && [[ $ACTION != modules && $ACTION != packages && $ACTION != updates ]]; then
        die "$EXIT_USAGE" "--preview goes with --modules, --packages or --updates"
    fi
    if ((PREVIEW && DRY_RUN)); then
        die "$EXIT_USAGE" "--preview goes without --dry-run: it changes nothing anyway"
    fi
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

# run_header OUT: the first lines of a real run's log, into the array OUT;
# and the mark of the run's apt calls in apt's history log, its options.
run_header() {
    local -n run_header_out=$1
    local path user='\u'
    HISTORY_MARK=$(history_mark_value "${ORIGINAL_ARGS[@]}")
    path=$(readlink -f -- "$ENGINE_PATH")
    run_header_out=("---- run of $(quoted "$path" "${ORIGINAL_ARGS[@]}"), started $(printf '%(%Y-%m-%d %H:%M:%S %Z)T' -1)"
        "tarnwick $TW_VERSION, process $$, user ${user@P}${SUDO_USER:+ (through sudo by $SUDO_USER)}")
}

# run_or_preview: the run of the plan, or with --preview its preview.
run_or_preview() {
    local -a header
    if ((PREVIEW)); then
        preview_plan
        return 0
    fi
    run_header header
    provision "$LOG_FILE" "${header[@]}"
}

# One case per action.
main() {
    local -a header
    local restart
    load_settings
    parse_args "$@"
    case $ACTION in
        version) printf '%s\n' "$TW_VERSION" ;;
        help)
            load_profiles
            show_help
            ;;
        list-profiles)
            load_profiles
            list_profiles
            ;;
        list-modules)
            load_catalogue "$ENGINE_DIR"
            list_modules
            ;;
        status)
            load_catalogue "$ENGINE_DIR"
            restart_section restart "$REBOOT_FILE"
            machine_report "$restart"
            ;;
        history) history_report || exit "$?" ;;
        package-info)
            load_catalogue "$ENGINE_DIR"
            package_info "$LIST"
            ;;
        refresh)
            run_header header
            refresh_only "$LOG_FILE" "${header[@]}"
            ;;
        modules)
            load_catalogue "$ENGINE_DIR"
            plan_modules "$LIST"
            DEFER_PHASED=1
            run_or_preview
            ;;
        packages)
            load_catalogue "$ENGINE_DIR"
            plan_packages "$LIST"
            run_or_preview
            ;;
        updates)
            load_catalogue "$ENGINE_DIR"
            if ((PREVIEW)); then
                apt_read_only
                plan_updates "$LIST" >/dev/null
            else
                # A real run plans once it has refreshed the lists.
                UPDATES_KIND=$LIST
            fi
            run_or_preview
            ;;
    esac
}

main "$@"
