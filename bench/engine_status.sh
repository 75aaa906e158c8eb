#!/usr/bin/env bash
# Times `tarnwick.sh --machine-status` on this machine, against the real apt
# and dpkg, side by side with its floor: one dpkg-query over every package
# dpkg knows plus one apt-cache policy over the installed and catalogue
# names, each piped into cat: the two queries that a status report is read
# from (dpkg's status for what is installed and how far, every installed
# package included for the updates outside the catalogue; apt's version
# table for the candidate and whether it is newer). The engine makes these
# two calls, plus a stamp of the lists and dpkg's database before and after
# (a find each) and apt-config once; the rest is its own start and reading.
# Both run with apt's binary cache off (apt rebuilds it in memory on every
# call) and on (a desktop's normal case: an APT_CONFIG whose configuration
# parts are an empty directory, so that nothing switches the cache off, with
# the cache made by `apt-cache gencaches` in a private directory). Runs
# alternate between engine and floor and between the two settings. Prints
# medians of wall and CPU time (user + system of the processes run) and the
# engine/floor ratios. Not part of the test suite.
#
# Usage: bench/engine_status.sh   (REPS=9 by default; ENGINE=path/tarnwick.sh
# times another copy of the engine; BASELINE=path/tarnwick.sh also times an
# earlier engine in the same alternating runs, e.g. one from `git archive`;
# WORLD=N times a hermetic world of N installed packages, a quarter of them
# with an update (tests/lib/big_world.bash), in place of this machine;
# AWKS="mawk gawk" runs the engine once with each as `awk`, through a
# directory of links first on PATH)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
ENGINE=${ENGINE:-$ROOT/tarnwick.sh}
BASELINE=${BASELINE:-}
REPS=${REPS:-9}
# shellcheck disable=SC2016 # dpkg-query's own format fields, as the engine asks
FORMAT='${binary:Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

WORLD=${WORLD:-}
read -r -a AWKS <<<"${AWKS:-awk}"

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
mkdir "$WORK/parts" "$WORK/cache"
if [[ -n $WORLD ]]; then
    # shellcheck source=tests/lib/big_world.bash
    source "$ROOT/tests/lib/big_world.bash"
    mkdir "$WORK/world"
    big_world "$WORK/world" "$WORLD" $((WORLD / 4))
    # The world's configuration, with its own binary cache, or none.
    printf '#include "%s";\nDir::Cache::pkgcache "";\nDir::Cache::srcpkgcache "";\n' "$APT_CONFIG" >"$WORK/off.conf"
    printf '#include "%s";\n' "$APT_CONFIG" >"$WORK/on.conf"
else
    printf 'Dir::Cache::pkgcache "";\nDir::Cache::srcpkgcache "";\n' >"$WORK/off.conf"
    printf 'Dir::Etc::Parts "%s/parts/";\nDir::Cache "%s/cache/";\n' "$WORK" "$WORK" >"$WORK/on.conf"
fi
APT_CONFIG=$WORK/on.conf apt-cache gencaches >/dev/null

# A directory of links for each awk, first on the engine's PATH.
for awk in "${AWKS[@]}"; do
    mkdir "$WORK/awk-$awk"
    ln -s -- "$(command -v "$awk")" "$WORK/awk-$awk/awk"
done

# The floor's names: the catalogue's and every installed instance's, once.
ENGINE_DIR=$(readlink -f -- "$ENGINE")
ENGINE_DIR=${ENGINE_DIR%/*}
mapfile -t NAMES < <({
    # shellcheck disable=SC2016 # the inner shell's own script
    bash -c 'for f in lib/output.sh lib/catalogue.sh modules/common.sh; do source "$1/$f" || exit; done && load_catalogue "$1" && printf "%s\n" "${CATALOGUE[@]}"' \
        catalogue "$ENGINE_DIR"
    dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | sed -n -E 's/^(installed|triggers-[a-z]+|unpacked|half-[a-z]+) //p'
} | sort -u)
RECORDS=$(APT_CONFIG=$WORK/on.conf PATH=$WORK/awk-${AWKS[0]}:$PATH "$ENGINE" --machine-status | grep -c '^PACKAGE')
((${#NAMES[@]} > 0 && RECORDS > 0)) || { echo "engine_status: the engine reported no packages" >&2; exit 1; }

# One sample runs in a bash of its own that prints the wall time of the
# command alone, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
start=$EPOCHREALTIME
case $1 in
    engine | baseline) "$2" --machine-status >/dev/null ;;
    floor)
        shift 2
        LC_ALL=C dpkg-query -W -f="$FORMAT" -- "*" | cat >/dev/null
        LC_ALL=C apt-cache policy -- "$@" | cat >/dev/null
        ;;
esac
end=$EPOCHREALTIME
echo "${start/./} ${end/./}"
times'

declare -A WALL=() CPU=()

# sample SETTING SIDE: one run; appends to WALL[SETTING SIDE] and CPU[...].
# SIDE is floor, or "engine AWK" or "baseline AWK".
sample() {
    local setting=$1 side=$2 start end user system engine=$ENGINE path=$PATH
    local -a out
    [[ $side != baseline* ]] || engine=$BASELINE
    [[ $side == floor ]] || path=$WORK/awk-${side#* }:$PATH
    mapfile -t out < <(APT_CONFIG=$WORK/$setting.conf FORMAT=$FORMAT PATH=$path \
        bash -c "$SAMPLE" sample "${side%% *}" "$engine" "${NAMES[@]}")
    read -r start end <<<"${out[0]}"
    read -r user system <<<"${out[2]}"
    WALL[$setting $side]+=" $((end - start))"
    CPU[$setting $side]+=" $(($(micros "$user") + $(micros "$system")))"
}

# ms MICROSECONDS
ms() {
    printf '%d.%01d' $(($1 / 1000)) $(($1 % 1000 / 100))
}

SIDES=(floor)
for awk in "${AWKS[@]}"; do
    SIDES+=("engine $awk")
    [[ -z $BASELINE ]] || SIDES+=("baseline $awk")
done

# samples SETTING ROUND: one sample of every side, in an order that turns
# with the round, so that no side always runs on a warmer cache.
samples() {
    local setting=$1 round=$2 i
    for ((i = 0; i < ${#SIDES[@]}; i++)); do
        sample "$setting" "${SIDES[(i + round) % ${#SIDES[@]}]}"
    done
}

for setting in off on; do
    samples "$setting" 0
done
WALL=() CPU=()
for ((i = 0; i < REPS; i++)); do
    for setting in off on; do
        samples "$setting" $((i + ${#setting}))
    done
done

MACHINE="this machine"
[[ -z $WORLD ]] || MACHINE="a world of $WORLD installed packages"
printf 'tarnwick --machine-status: %d records; floor: apt-cache policy over %d names; %s\n' "$RECORDS" "${#NAMES[@]}" \
    "$MACHINE"
printf 'median of %d alternating runs; floor: dpkg-query -W | cat, then apt-cache policy NAMES | cat\n' "$REPS"
printf '  %-10s %-5s %12s %12s %12s %12s %9s %9s\n' "apt cache" "awk" "engine wall" "floor wall" "engine CPU" \
    "floor CPU" "wall x" "CPU x"
# shellcheck disable=SC2086 # the samples, blank-separated
for setting in on off; do
    fw=$(median ${WALL[$setting floor]}) fc=$(median ${CPU[$setting floor]})
    for awk in "${AWKS[@]}"; do
        ew=$(median ${WALL[$setting engine $awk]}) ec=$(median ${CPU[$setting engine $awk]})
        printf '  %-10s %-5s %9s ms %9s ms %9s ms %9s ms %8sx %8sx\n' "$setting" "$awk" "$(ms "$ew")" "$(ms "$fw")" \
            "$(ms "$ec")" "$(ms "$fc")" "$(ratio "$ew" "$fw")" "$(ratio "$ec" "$fc")"
    done
done
[[ -n $BASELINE ]] || exit 0
printf 'baseline %s, in the same runs:\n' "$BASELINE"
printf '  %-10s %-5s %12s %12s %9s %9s %9s %9s\n' "apt cache" "awk" "base wall" "base CPU" "wall x" "CPU x" \
    "floor w x" "floor c x"
# shellcheck disable=SC2086 # the samples, blank-separated
for setting in on off; do
    fw=$(median ${WALL[$setting floor]}) fc=$(median ${CPU[$setting floor]})
    for awk in "${AWKS[@]}"; do
        {
            ew=$(median ${WALL[$setting engine $awk]}) bw=$(median ${WALL[$setting baseline $awk]})
            ec=$(median ${CPU[$setting engine $awk]}) bc=$(median ${CPU[$setting baseline $awk]})
        }
        printf '  %-10s %-5s %9s ms %9s ms %8sx %8sx %8sx %8sx  (engine / baseline, baseline / floor)\n' "$setting" "$awk" \
            "$(ms "$bw")" "$(ms "$bc")" "$(ratio "$ew" "$bw")" "$(ratio "$ec" "$bc")" "$(ratio "$bw" "$fw")" "$(ratio "$bc" "$fc")"
    done
done
