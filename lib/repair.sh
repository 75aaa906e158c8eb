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

# repair_need STOP WORK SIMULATION: what a repair would do, as apt
# simulates it: the packages it would touch into the array WORK (none when
# nothing is broken), apt's words into the variable SIMULATION. The repair
# never removes a package: for a repair that needs a removal, or one apt
# cannot make, or an interrupted dpkg run, STOP (a variable) becomes why a
# run stops before anything is installed, naming the packages and the
# command with which the user decides; else it is empty.
repair_need() {
    local rc=0 line name removals=""
    local -n repair_need_stop=$1 repair_need_work=$2 repair_need_out=$3
    repair_need_stop="" repair_need_work=() repair_need_out=""
    if dpkg_interrupted; then
        repair_need_stop="dpkg was interrupted, and apt changes nothing until dpkg has finished: run \"sudo dpkg --configure -a\", then run this again"
        return 0
    fi
    repair_need_out=$("${USER_LOCALE[@]}" apt-get -s "${APT_READ_OPTS[@]}" --fix-broken install 2>&1) || rc=$?
    local IFS=$'\n' -
    set -f
    for line in $repair_need_out; do
        [[ $line =~ ^(Inst|Conf|Remv)\ ([^ ]+) ]] || continue
        name=${BASH_REMATCH[2]}
        repair_need_work+=("$name")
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

# repair_broken DRY_RUN FAILED REPAIRED: makes the machine whole, as apt suggests,
# when apt's simulation finds something to repair; a dry run shows the
# repair and apt's simulation of it (apt then simulates the installs after
# it against the machine as it is, unrepaired). A failed repair is added to
# the array FAILED. REPAIRED (a variable) becomes 1 when there was something
# to repair, else 0.
repair_broken() {
    local dry=$1 rc=0 out damage
    local -n repair_broken_failed=$2 repair_broken_done=$3
    local -a work command
    repair_broken_done=0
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
        return 0
    fi
    say "  running: $(quoted "${command[@]}")"
    run_apt logged "${command[@]}" || rc=$?
    ((rc != 0)) || return 0
    partly_installed damage
    [[ -z $damage ]] || say "  dpkg has left these packages partly installed: $damage"
    repair_broken_failed+=("repairing broken packages (exit status $rc${damage:+; partly installed: $damage})")
    return 0
}
