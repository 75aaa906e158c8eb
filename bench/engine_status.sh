#!/usr/bin/env bash
# Times `tarnwick.sh --machine-status` side by side with its floor: one
# dpkg-query over every package dpkg knows plus one apt-cache policy over the
# installed and catalogue names, each piped into cat: the two queries that a
# status report is read from (dpkg's status for what is installed and how
# far, every installed package included for the updates outside the
# catalogue; apt's version table for the candidate and whether it is newer).
# The engine makes these queries, plus a stamp of the lists and dpkg's
# database before and after and apt-config once; the rest is its own start
# and reading. Goal: the engine within 1.2x of the floor, in wall time and in
# CPU.
#
# The machines: this one (the real apt and dpkg, with an APT_CONFIG whose
# configuration parts are an empty directory and whose binary cache,
# made by `apt-cache gencaches`, lies in a private directory), and hermetic
# worlds of 1,000 and 20,000 installed packages, a quarter of them with an
# update (tests/lib/big_world.bash). Each runs with mawk and with gawk as the
# `awk` on PATH, with apt's binary cache on (CACHES="on off" adds runs with
# apt rebuilding its cache in memory on every call). Runs alternate between
# engine and floor. Prints medians of wall and CPU time (user + system of the
# processes run) and the engine/floor ratios. Not part of the test suite.
#
# Usage: bench/engine_status.sh   (REPS=9 by default; MACHINES="host 1000
# 20000" by default; AWKS="mawk gawk"; CACHES=on; ENGINE=path/tarnwick.sh
# times another copy of the engine; BASELINE=path/tarnwick.sh also times an
# earlier engine in the same alternating runs, e.g. one from `git archive`)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
# shellcheck source=tests/lib/big_world.bash
source "$ROOT/tests/lib/big_world.bash"
ENGINE=${ENGINE:-$ROOT/tarnwick.sh}
BASELINE=${BASELINE:-}
REPS=${REPS:-9}
read -r -a MACHINES <<<"${MACHINES:-host 1000 20000}"
read -r -a AWKS <<<"${AWKS:-mawk gawk}"
read -r -a CACHES <<<"${CACHES:-on}"
# shellcheck disable=SC2016 # dpkg-query's own format fields, as the engine asks
FORMAT='${binary:Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

# gawk is the desktop's awk once a desktop's packages pull it in.
"$ROOT/dev/deps.sh" bench

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
chmod 0755 "$WORK"
trap 'rm -rf -- "$WORK"' EXIT
for awk in "${AWKS[@]}"; do
    mkdir "$WORK/awk-$awk"
    program=$(command -v -- "$awk") || { echo "engine_status: $awk is not installed" >&2; exit 1; }
    ln -s -- "$program" "$WORK/awk-$awk/awk"
done

# prepare MACHINE: the machine's APT_CONFIG for each cache setting
# (WORK/MACHINE/on.conf, off.conf), its DPKG_ADMINDIR (WORK/MACHINE/admin,
# empty for this machine's own) and the floor's names (WORK/MACHINE/names).
prepare() {
    local machine=$1 dir=$WORK/$1
    mkdir "$dir"
    if [[ $machine == host ]]; then
        mkdir "$dir/parts" "$dir/cache"
        printf 'Dir::Etc::Parts "%s/parts/";\nDir::Cache "%s/cache/";\n' "$dir" "$dir" >"$dir/on.conf"
        APT_CONFIG=$dir/on.conf apt-cache gencaches >/dev/null
        : >"$dir/admin"
    else
        [[ $machine =~ ^[0-9]+$ ]] || { echo "engine_status: no machine named '$machine'" >&2; exit 2; }
        mkdir "$dir/world"
        (big_world "$dir/world" "$machine" $((machine / 4)) && cat -- "$APT_CONFIG" >"$dir/on.conf")
        printf '%s\n' "$dir/world/root/var/lib/dpkg" >"$dir/admin"
    fi
    {
        cat -- "$dir/on.conf"
        printf 'Dir::Cache::pkgcache "";\nDir::Cache::srcpkgcache "";\n'
    } >"$dir/off.conf"
    # The floor's names: every installed instance's and those of the
    # engine's own records (the catalogue's, and the updates outside it).
    local admin report
    admin=$(<"$dir/admin")
    report=$dir/report
    if ! with_machine "$machine" on "${AWKS[0]}" "$ENGINE" --machine-status >"$report" 2>"$dir/report.err"; then
        echo "engine_status: on $machine, the engine's report failed: $(head -c 300 "$dir/report.err")" >&2
        : >"$report"
    fi
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    {
        awk -F '\t' '$1 == "PACKAGE" { print $3 }' "$report"
        with_machine "$machine" on "${AWKS[0]}" dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' |
            sed -n -E 's/^(installed|triggers-[a-z]+|unpacked|half-[a-z]+) //p'
    } | LC_ALL=C sort -u >"$dir/names"
    [[ -s $dir/names ]] || { echo "engine_status: on $machine, no names for the floor" >&2; exit 1; }
}

# with_machine MACHINE CACHE AWK COMMAND...: runs COMMAND against MACHINE's
# apt and dpkg with AWK as awk.
with_machine() {
    local dir=$WORK/$1 admin
    admin=$(<"$dir/admin")
    env APT_CONFIG="$dir/$2.conf" ${admin:+DPKG_ADMINDIR="$admin"} PATH="$WORK/awk-$3:$PATH" "${@:4}"
}

# One sample runs in a bash of its own that prints the wall time of the
# command alone and its status, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
mapfile -t names <"$NAMES"
rc=0
start=$EPOCHREALTIME
case $1 in
    engine | baseline) "$2" --machine-status >/dev/null 2>"$ERRORS" || rc=$? ;;
    floor)
        LC_ALL=C dpkg-query -W -f="$FORMAT" -- "*" | cat >/dev/null
        LC_ALL=C apt-cache policy -- "${names[@]}" | cat >/dev/null
        ;;
esac
end=$EPOCHREALTIME
echo "${start/./} ${end/./} $rc"
times'

declare -A WALL=() CPU=() FAILED=()

# sample MACHINE CACHE AWK SIDE: one run; appends to WALL[...] and CPU[...],
# and notes a failed engine run in FAILED[...].
sample() {
    local key="$1 $2 $3 $4" rc engine=$ENGINE
    [[ $4 != baseline ]] || engine=$BASELINE
    with_machine "$1" "$2" "$3" env FORMAT="$FORMAT" NAMES="$WORK/$1/names" ERRORS="$WORK/errors" \
        bash -c "$SAMPLE" sample "$4" "$engine" >"$WORK/sample"
    add_sample "$key" "$(<"$WORK/sample")" rc
    ((rc == 0)) || FAILED[$key]="status $rc: $(head -n 1 "$WORK/errors" | cut -c 1-100)"
}

SIDES=(engine floor)
[[ -z $BASELINE ]] || SIDES+=(baseline)

# samples MACHINE CACHE AWK ROUND: one sample of every side, in an order that
# turns with the round, so that no side always runs on a warmer cache.
samples() {
    local i
    for ((i = 0; i < ${#SIDES[@]}; i++)); do
        sample "$1" "$2" "$3" "${SIDES[(i + $4) % ${#SIDES[@]}]}"
    done
}

for machine in "${MACHINES[@]}"; do
    prepare "$machine"
done
# One warm-up round, then REPS rounds; each round passes every setting.
for ((i = -1; i < REPS; i++)); do
    ((i != 0)) || WALL=() CPU=() FAILED=()
    round=0
    for machine in "${MACHINES[@]}"; do
        for awk in "${AWKS[@]}"; do
            for cache in "${CACHES[@]}"; do
                samples "$machine" "$cache" "$awk" $((i + round++))
            done
        done
    done
done

printf 'tarnwick --machine-status against its floor: dpkg-query -W | cat, then apt-cache policy NAMES | cat\n'
printf 'median of %d alternating runs; goal: engine within 1.2x of the floor in wall time and in CPU\n' "$REPS"
printf '  %-22s %-5s %-5s %7s %11s %11s %11s %11s %7s %7s  %s\n' machine awk cache names "engine wall" "floor wall" \
    "engine CPU" "floor CPU" "wall x" "CPU x" goal
declare -A LABEL=()
for machine in "${MACHINES[@]}"; do
    LABEL[$machine]="$machine installed"
    if [[ $machine == host ]]; then
        # shellcheck disable=SC2016 # dpkg-query's own format fields
        LABEL[$machine]="this machine ($(with_machine host on "${AWKS[0]}" \
            dpkg-query -W -f='${db:Status-Status}\n' | grep -c '^installed$'))"
    fi
done
for machine in "${MACHINES[@]}"; do
    for awk in "${AWKS[@]}"; do
        for cache in "${CACHES[@]}"; do
            key="$machine $cache $awk"
            # shellcheck disable=SC2086 # the samples, blank-separated
            {
                ew=$(median ${WALL[$key engine]}) fw=$(median ${WALL[$key floor]})
                ec=$(median ${CPU[$key engine]}) fc=$(median ${CPU[$key floor]})
            }
            wx=$(ratio "$ew" "$fw") cx=$(ratio "$ec" "$fc")
            goal=met
            ((10#${wx/./} <= 120 && 10#${cx/./} <= 120)) || goal=missed
            [[ -z ${FAILED[$key engine]-} ]] || goal="ENGINE FAILED (${FAILED[$key engine]})"
            printf '  %-22s %-5s %-5s %7d %8s ms %8s ms %8s ms %8s ms %6sx %6sx  %s\n' "${LABEL[$machine]}" "$awk" "$cache" \
                "$(wc -l <"$WORK/$machine/names")" "$(ms "$ew")" "$(ms "$fw")" "$(ms "$ec")" "$(ms "$fc")" \
                "$wx" "$cx" "$goal"
        done
    done
done
[[ -n $BASELINE ]] || exit 0
printf 'baseline %s, in the same runs:\n' "$BASELINE"
printf '  %-22s %-5s %-5s %11s %11s %7s %7s\n' machine awk cache "base wall" "base CPU" "wall x" "CPU x"
for machine in "${MACHINES[@]}"; do
    for awk in "${AWKS[@]}"; do
        for cache in "${CACHES[@]}"; do
            key="$machine $cache $awk"
            # shellcheck disable=SC2086 # the samples, blank-separated
            {
                ew=$(median ${WALL[$key engine]}) bw=$(median ${WALL[$key baseline]})
                ec=$(median ${CPU[$key engine]}) bc=$(median ${CPU[$key baseline]})
            }
            note="(engine / baseline)"
            [[ -z ${FAILED[$key baseline]-} ]] || note="BASELINE FAILED (${FAILED[$key baseline]})"
            printf '  %-22s %-5s %-5s %8s ms %8s ms %6sx %6sx  %s\n' "${LABEL[$machine]}" "$awk" "$cache" "$(ms "$bw")" \
                "$(ms "$bc")" "$(ratio "$ew" "$bw")" "$(ratio "$ec" "$bc")" "$note"
        done
    done
done
