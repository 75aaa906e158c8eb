# shellcheck shell=bash
# shellcheck disable=SC2034 # arrays handed back through names the caller gives
# Repairing broken packages before a run installs: apt refuses every install
# while a package's dependencies are unmet or dpkg holds one partly
# installed, and every change while dpkg's journal holds an interrupted run.

# dpkg_interrupted: true when dpkg's journal holds an interrupted run.
dpkg_interrupted() {
    compgen -G "$DPKG_ADMIN/updates/[0-9]*" >/dev/null
}

# repair_command OUT: the apt-get call that repairs, into the array OUT.
repair_command() {
    local -n repair_command_out=$1
    repair_command_out=(env DEBIAN_FRONTEND=noninteractive apt-get install --fix-broken -y --no-remove
        -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
}

# add_once OUT NAME...: adds to the array OUT the names it lacks.
add_once() {
    local -n add_once_out=$1
    local name
    shift
    for name; do
        [[ " ${add_once_out[*]} " == *" $name "* ]] || add_once_out+=("$name")
    done
}

# report_damage OUT: after a failed apt or dpkg call, names the packages
# that dpkg has left partly installed, in the variable OUT too.
report_damage() {
    local -n report_damage_out=$1
    partly_installed report_damage_out
    [[ -z $report_damage_out ]] || say "  dpkg has left these packages partly installed: $report_damage_out"
}

# repair_need STOP WORK SIMULATION: what a repair would do, as apt
# simulates it: the packages it would touch into the array WORK (none when
# nothing is broken), apt's words into the variable SIMULATION. The repair
# never removes a package: for a repair that needs a removal, or one apt
# cannot make, STOP (a variable) becomes why a run stops before anything is
# installed, naming the packages and the command with which the user
# decides; else it is empty. apt's simulation reads dpkg's status file, not
# its journal: an interrupted dpkg run is finish_dpkg's.
repair_need() {
    local rc=0 line name removals=""
    local -n repair_need_stop=$1 repair_need_work=$2 repair_need_out=$3
    repair_need_stop="" repair_need_work=() repair_need_out=""
    repair_need_out=$("${USER_LOCALE[@]}" apt-get -s "${APT_READ_OPTS[@]}" --fix-broken install 2>&1) || rc=$?
    local IFS=$'\n' -
    set -f
    for line in $repair_need_out; do
        [[ $line =~ ^(Inst|Conf|Remv)\ ([^ ]+) ]] || continue
        name=${BASH_REMATCH[2]}
        add_once repair_need_work "$name"
        [[ ${BASH_REMATCH[1]} != Remv ]] || removals+="${removals:+, }$name"
    done
    if [[ -n $removals ]]; then
        repair_need_stop="repairing the broken packages needs apt to remove $removals, which this run never does: run \"sudo apt-get --fix-broken install\" to see apt's plan and decide, then run this again"
    elif ((rc != 0)); then
        repair_need_stop="apt cannot repair the broken packages (exit status $rc): run \"sudo apt-get --fix-broken install\" to see why, then run this again"
    fi
}

# repair_plan DRY_RUN WORK SIMULATION: repair_need, and where the run stops,
# the engine ends with the reason (in a dry run: saying that a real run
# would stop there).
repair_plan() {
    local dry=$1 stop
    repair_need stop "$2" "$3"
    [[ -n $stop ]] || return 0
    ((dry == 0)) || stop="a real run would stop here: $stop"
    die "$EXIT_FAILED" "$stop"
}

# finish_dpkg DRY_RUN TOUCHED: dpkg's journal holds an interrupted run, and
# apt changes nothing until dpkg has finished it: runs "dpkg --configure -a"
# with the options apt gives dpkg (a dry run shows it; apt's simulations
# read the status file, not the journal, so they go on). The packages the
# journal holds partly installed are added to the array TOUCHED. dpkg runs
# in a session of its own and is sent no signal, so that a stop lets it
# finish the one call; a journal that it leaves unfinished stops the run
# before anything is installed. What dpkg cannot configure for a missing
# dependency goes on to apt's repair.
finish_dpkg() {
    local dry=$1 dpkg out rc=0 journal damage
    local -n finish_dpkg_touched=$2
    local -a options=() command left
    apt_dpkg dpkg
    out=$(apt-config dump --no-empty --format '%v%n' DPkg::Options) ||
        die "$EXIT_PKGDB" "apt-config could not read apt's options for dpkg"
    [[ -z $out ]] || mapfile -t options <<<"$out"
    command=("$dpkg" "${options[@]}" --configure -a)
    # The packages the journal leaves partly installed: "name (status), ...".
    partly_installed journal
    journal=${journal//,/}
    while [[ $journal =~ (.*)\ \([^\)]*\)(.*) ]]; do
        journal=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
    done
    IFS=" " read -ra left <<<"$journal"
    add_once finish_dpkg_touched "${left[@]}"
    say ""
    say "dpkg was interrupted: it finishes its work first"
    if ((dry)); then
        say "  would run: $(quoted "${command[@]}")"
        return 0
    fi
    say "  running: $(quoted "${command[@]}")"
    [[ -z $DPKG_GUARD ]] || command[0]=$DPKG_GUARD
    CHILD_STOP=""
    run_apt logged setsid -w env DEBIAN_FRONTEND=noninteractive "${command[@]}" || rc=$?
    CHILD_STOP=INT
    if dpkg_interrupted; then
        report_damage damage
        die "$EXIT_FAILED" "\"dpkg --configure -a\" did not finish dpkg's interrupted run (exit status $rc${damage:+; partly installed: $damage}): see its output above, then run this again"
    fi
    ((rc == 0)) || say "  dpkg could not configure every package (exit status $rc); apt repairs the rest"
}

# repair_broken DRY_RUN FAILED REPAIRED TOUCHED: makes the machine whole, as
# apt suggests: first an interrupted dpkg run is finished (finish_dpkg), then
# apt repairs when its simulation finds something to repair; a dry run shows
# both and apt's simulation (apt then simulates the installs after it
# against the machine as it is, unrepaired). A failed repair is added to the
# array FAILED. REPAIRED (a variable) becomes 1 when there was something to
# repair, else 0; the packages the repair touched (in a dry run: would
# touch) are added to the array TOUCHED, each once.
repair_broken() {
    local dry=$1 rc=0 out damage
    local -n repair_broken_failed=$2 repair_broken_done=$3 repair_broken_touched=$4
    local -a work command
    repair_broken_done=0
    if dpkg_interrupted; then
        repair_broken_done=1
        finish_dpkg "$dry" "$4"
    fi
    repair_plan "$dry" work out
    ((${#work[@]} > 0)) || return 0
    repair_broken_done=1
    repair_command command
    say ""
    say "Broken packages first: apt repairs them without removing any"
    if ((dry)); then
        say "  would run: $(quoted "${command[@]}")"
        say "  apt's simulation:"
        say "    ${out//$'\n'/$'\n'    }"
        add_once repair_broken_touched "${work[@]}"
        return 0
    fi
    say "  running: $(quoted "${command[@]}")"
    run_apt logged "${command[@]}" || rc=$?
    if ((rc == 0)); then
        add_once repair_broken_touched "${work[@]}"
        return 0
    fi
    report_damage damage
    repair_broken_failed+=("repairing broken packages (exit status $rc${damage:+; partly installed: $damage})")
}
