# shellcheck shell=bash
# shellcheck disable=SC2034 # the run's outcome is read by the files that load this one
# Installing: a run's steps from the plan (lib/plan.sh) to its summary.

DRY_RUN=0      # the run only simulates (--dry-run)
DEFER_PHASED=0 # phased updates are deferred (--modules), not taken (--packages)
DONE_INSTALLED=() DONE_UPDATED=() ALREADY_CURRENT=() SKIPPED=() FAILED=() FAILED_STEPS=() NOT_DONE=()
SUMMARY_TEXT=""
declare -gA BEFORE=()             # name -> its state when the run decided on it
declare -gA MODULE_BATCH=()       # module -> its names for the combined apt call
declare -gA MODULE_INTERACTIVE=() # module -> its names that keep their questions
declare -gA OK=()                 # name -> 1 once dpkg has it current (in a dry run: once a simulation with it succeeds)
REPAIR_TRIED=0                   # the run has repaired broken packages (or, in a dry run, shown it)
REPAIRED=()                      # the packages a repair touched (would touch), for the summary

require_root() {
    ((EUID == 0)) ||
        die "$EXIT_NEEDS_ROOT" "installing needs root: run it with sudo, or add --dry-run to only see what would be done"
}

# start_run LOG_FILE HEADER...: what a real run sets up before its first
# step: a private directory for its pipes and its dpkg guard, the terminal
# for interactive apt calls, the signal traps and the log (with the HEADER
# lines).
start_run() {
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-run.XXXXXX") ||
        die "$EXIT_BROKEN" "cannot make a private directory in ${TMPDIR:-/tmp}"
    # The signals are trapped before the run's end is: bash runs the EXIT
    # trap for a SIGHUP or SIGTERM that is not trapped, and that end would
    # log the status of the last command, not the signal.
    start_apt_runs "$dir" stop_run
    trap 'finish_run $?' EXIT
    start_log "$1" "$dir" "${@:2}"
    make_dpkg_guard
}

# finish_run STATUS: the log's last line, then the run's directory goes.
# Signals that come now are ignored: they would only cut that line short.
finish_run() {
    trap "" INT HUP TERM
    # The ticker holds the log's pipe open too: it goes before the log ends.
    stop_ticker
    end_run "$1" "$STOP_SIGNAL" "$SUMMARY_TEXT"
    [[ -z $RUN_DIR ]] || rm -rf -- "$RUN_DIR"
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

# install_command OUT SIMULATION MODE NAME...: the apt-get call that installs
# the names (each as TARGET gives it) in MODE (interactive or
# noninteractive), into the array OUT, and the words of that call that
# apt's simulation takes, into the array SIMULATION.
install_command() {
    local -n install_command_out=$1 install_command_sim=$2
    local mode=$3 name
    local -a targets=() reinstall=()
    shift 3
    for name; do
        targets+=("${TARGET[$name]}")
        # apt installs a package that dpkg left half-installed again only
        # when asked to.
        [[ ${DPKG_STATE[$name]} != half-installed ]] || reinstall=(--reinstall)
    done
    # --no-remove: a conflict aborts the install instead of removing packages.
    install_command_sim=(install --no-remove "${reinstall[@]}" -- "${targets[@]}")
    if [[ $mode == interactive ]]; then
        install_command_out=(env -u DEBIAN_FRONTEND)
    else
        install_command_out=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1
            APT_LISTCHANGES_FRONTEND=none)
    fi
    install_command_out+=(apt-get install -y --no-remove -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
    [[ $mode == interactive ]] ||
        install_command_out+=(-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    install_command_out+=("${reinstall[@]}" -- "${targets[@]}")
}

# skip NAME REASON
skip() {
    SKIPPED+=("$1 ($2)")
    say "  skipped, $2: $1"
}

# attempt MODE DAMAGE NAME...: one apt-get install of the names, or in a dry
# run its simulation; returns apt-get's exit status. DAMAGE (a variable)
# names what dpkg left partly installed after a failed call.
attempt() {
    local mode=$1 rc=0
    local -n attempt_damage=$2
    local -a command simulation
    shift 2
    attempt_damage=""
    install_command command simulation "$mode" "$@"
    if ((DRY_RUN == 0)); then
        say "  running: $(quoted "${command[@]}")"
        run_apt "$mode" "${command[@]}" || rc=$?
        ((rc == 0)) || report_damage attempt_damage
        return "$rc"
    fi
    say "  would run: $(quoted "${command[@]}")"
    simulate "$@"
}

# simulate NAME...: apt's simulation of installing the names, shown.
simulate() {
    local rc=0 out
    local -a command simulation
    install_command command simulation noninteractive "$@"
    say "  apt's simulation:"
    out=$("${USER_LOCALE[@]}" apt-get -s "${APT_READ_OPTS[@]}" "${simulation[@]}" 2>&1) || rc=$?
    [[ -z $out ]] || say "    ${out//$'\n'/$'\n'    }"
    ((rc == 0)) || say "  apt's simulation says this would fail (exit status $rc)"
    return "$rc"
}

# try_install MODE NAME...: one attempt; marks in OK the names it leaves
# done (the names dpkg has current afterwards, read afresh; in a dry run,
# those of a simulation that succeeds). A failed apt call that still leaves
# all its names done is a failed step of its own. Returns apt-get's exit
# status.
try_install() {
    local mode=$1 rc=0 name all=1 damage
    shift
    attempt "$mode" damage "$@" || rc=$?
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
        FAILED_STEPS+=("apt-get install $* (exit status $rc${damage:+; partly installed: $damage})")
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
    undone left "$@"
    ((${#left[@]} == 0)) || say "  the combined install failed (exit status $rc); one package at a time:"
    for name in "${left[@]}"; do
        try_install "$mode" "$name" || true
    done
}

# undone OUT NAME...: those of the names not yet done, into the array OUT.
undone() {
    local -n undone_out=$1
    local name
    shift
    undone_out=()
    for name; do
        [[ -n ${OK[$name]-} ]] || undone_out+=("$name")
    done
}

# repair_first: repairs what the reading found broken (a package partly
# installed, or dpkg's journal holding an interrupted run) before anything
# is installed, then reads the plan's names again.
repair_first() {
    ((MACHINE_PARTLY)) || dpkg_interrupted || return 0
    local repaired
    REPAIR_TRIED=1
    repair_broken "$DRY_RUN" FAILED_STEPS repaired REPAIRED
    if ((repaired && DRY_RUN == 0 && ${#PLAN_NAMES[@]} > 0)); then
        read_machine "${PLAN_NAMES[@]}"
    fi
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
                PHASED) if ((DEFER_PHASED)); then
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
# module; when it fails and apt finds broken packages to repair (their
# dependencies unmet), the repair, and the call once more; only when it
# still fails, the names it left undone module by module (where more than
# one module has names), and there one at a time. Then each module's
# interactive names in apt calls of their own. A dry run shows these calls
# and simulates them together, once; only after a failed simulation the
# calls that would follow.
install_all() {
    local key name rc=0 modules=0 repaired=0
    local -a batch=() interactive=() names command simulation left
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
        if ((${#batch[@]} > 0)); then
            install_command command simulation noninteractive "${batch[@]}"
            say "  would run: $(quoted "${command[@]}")"
        fi
        for key in "${PLAN_MODULES[@]}"; do
            read -ra names <<<"${MODULE_INTERACTIVE[$key]}"
            ((${#names[@]} == 0)) && continue
            install_command command simulation interactive "${names[@]}"
            say "  would run: $(quoted "${command[@]}")"
        done
        simulate "${batch[@]}" "${interactive[@]}" || rc=$?
        for name in "${batch[@]}" "${interactive[@]}"; do
            ((rc != 0)) || OK[$name]=1
        done
        ((rc != 0)) || return 0
        # apt simulates against the machine as it is: a repair would come first.
        if ((REPAIR_TRIED == 0)); then
            REPAIR_TRIED=1
            repair_broken 1 FAILED_STEPS repaired REPAIRED
        fi
    elif ((${#batch[@]} > 0)); then
        try_install noninteractive "${batch[@]}" || rc=$?
        if ((rc != 0 && REPAIR_TRIED == 0)); then
            REPAIR_TRIED=1
            repair_broken 0 FAILED_STEPS repaired REPAIRED
            if ((repaired)); then
                read_machine "${batch[@]}"
                undone left "${batch[@]}"
                rc=0
                say "  the combined install once more, after the repair:"
                ((${#left[@]} == 0)) || try_install noninteractive "${left[@]}" || rc=$?
            fi
        fi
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
        undone left "${names[@]}"
        if ((${#left[@]} > 0 && modules > 1)); then
            say "  ${MODULE_LABEL[$key]} ($key):"
            install_group noninteractive "${left[@]}"
        else
            for name in "${left[@]}"; do
                try_install noninteractive "$name" || true
            done
        fi
        read -ra names <<<"${MODULE_INTERACTIVE[$key]}"
        undone left "${names[@]}"
        ((${#left[@]} == 0)) || {
            say "  ${left[*]} asks its configuration questions in its own apt call:"
            install_group interactive "${left[@]}"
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
    local -a services
    for key in "${PLAN_MODULES[@]}"; do
        [[ -n ${MODULE_SERVICES[$key]-} ]] || continue
        read -ra services <<<"${MODULE_SERVICES[$key]}"
        say ""
        say "Services of ${MODULE_LABEL[$key]} ($key):"
        report_services "${services[@]}"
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
    if ((${#REPAIRED[@]} > 0)); then
        local IFS=,
        say "  ${would}repaired first:${REPAIRED[*]/#/ }"
        IFS=" "
    fi
    summary_part "${would}installed" "${DONE_INSTALLED[@]}"
    summary_part "${would}updated" "${DONE_UPDATED[@]}"
    summary_part "already current" "${ALREADY_CURRENT[@]}"
    summary_part "${would}skipped" "${SKIPPED[@]}"
    summary_part "${would:+would have }failed" "${FAILED[@]}" "${FAILED_STEPS[@]}"
    if [[ -n $STOP_SIGNAL ]]; then
        summary_part "not done" "${NOT_DONE[@]}"
        partly_installed damage
        if [[ -n $damage ]]; then
            say "  left unpacked but not configured: $damage"
            say "  the next run configures them first (so does \"sudo dpkg --configure -a\")"
        fi
    fi
    say "Totals: $SUMMARY_TEXT"
}

# apt_read_only: apt as a dry run or a preview uses it. As root apt writes
# its binary caches and a planner log even when it only simulates; these
# write nothing. Where the user cannot write them anyway, apt reads the
# caches it has.
apt_read_only() {
    apt_dirs
    if ((EUID == 0)) || [[ -w ${APT_PKGCACHE%/*} ]]; then
        APT_READ_OPTS=(-o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Dir::Log::Planner=)
    fi
}

# provision LOG_FILE HEADER...: a run of the plan (PLAN_MODULES), real or
# dry (DRY_RUN); a real run logs to LOG_FILE.
provision() {
    local key
    if ((DRY_RUN)); then
        say "Dry run: nothing on this machine changes; apt only simulates."
        apt_read_only
    else
        require_root
        start_run "$@"
        apt_dirs
    fi
    refresh_lists 0 "$DRY_RUN"
    # --updates plans from the report of the lists just refreshed.
    if [[ -n ${UPDATES_KIND-} ]]; then
        plan_updates "$UPDATES_KIND"
        ((${#PLAN_NAMES[@]} > 0)) || return 0
    fi
    read_machine "${PLAN_NAMES[@]}"
    repair_first
    for key in "${PLAN_MODULES[@]}"; do
        process_module "$key"
    done
    install_all
    report_all_services
    settle
    print_summary
    # What the run put in may take effect only after a restart.
    ((DRY_RUN || ${#DONE_INSTALLED[@]} + ${#DONE_UPDATED[@]} == 0)) || restart_summary "$REBOOT_FILE"
    ((${#FAILED[@]} + ${#FAILED_STEPS[@]} == 0)) || exit "$EXIT_FAILED"
    ((REFRESH_FAILED == 0)) || exit "$EXIT_REFRESH"
}

# refresh_only LOG_FILE HEADER...: --refresh-lists.
refresh_only() {
    local -a command
    if ((DRY_RUN)); then
        update_command command
        say "Dry run: nothing on this machine changes."
        say "would run: $(quoted "${command[@]}")"
        return 0
    fi
    require_root
    start_run "$@"
    apt_dirs
    refresh_lists 1 0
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
