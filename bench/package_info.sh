#!/usr/bin/env bash
# Times `tarnwick.sh --package-info NAME` on this machine, against the real
# apt and dpkg, side by side with `apt-cache show NAME`, which prints the
# records that the details pane is made from, for every version apt knows.
# The engine reads the machine as a report does (one dpkg-query over every
# package, one apt-cache policy) and, at the same time, apt-cache policy and
# apt-cache show of the one version it describes; the rest is its own start
# and reading. apt's binary cache is on (a desktop's normal case: an
# APT_CONFIG whose configuration parts are an empty directory, so that
# nothing switches the cache off, with the cache made by `apt-cache
# gencaches` in a private directory). Runs alternate between the two sides.
# Prints medians of wall and CPU time (user + system of the processes run),
# the ratios and the goal. Not part of the test suite.
#
# Usage: bench/package_info.sh [NAME...]   (installed packages; bash and
# openssl by default; REPS=15; ENGINE=path/tarnwick.sh times another copy)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
ENGINE=${ENGINE:-$ROOT/tarnwick.sh}
REPS=${REPS:-15}
GOAL=120 # hundredths: within 1.2 times apt-cache show
NAMES=("$@")
((${#NAMES[@]} > 0)) || NAMES=(bash openssl)

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
mkdir "$WORK/parts" "$WORK/cache"
printf 'Dir::Etc::Parts "%s/parts/";\nDir::Cache "%s/cache/";\n' "$WORK" "$WORK" >"$WORK/on.conf"
export APT_CONFIG=$WORK/on.conf
apt-cache gencaches >/dev/null

for name in "${NAMES[@]}"; do
    if ! "$ENGINE" --package-info "$name" >"$WORK/info" 2>&1; then
        printf 'package_info: the engine cannot describe %s:\n%s\n' "$name" "$(cat "$WORK/info")" >&2
        exit 1
    fi
    apt-cache show -- "$name" >/dev/null
done

# One sample runs in a bash of its own that prints the wall time of the
# command alone, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
start=$EPOCHREALTIME
case $1 in
    engine) "$2" --package-info "$3" >/dev/null ;;
    apt) apt-cache show -- "$3" >/dev/null ;;
esac
end=$EPOCHREALTIME
echo "${start/./} ${end/./}"
times'

declare -A WALL=() CPU=()

# sample NAME SIDE: one run; appends to WALL[NAME SIDE] and CPU[NAME SIDE].
sample() {
    add_sample "$1 $2" "$(bash -c "$SAMPLE" sample "$2" "$ENGINE" "$1")"
}

# One round first to warm the page cache, not counted.
for name in "${NAMES[@]}"; do
    sample "$name" engine
    sample "$name" apt
done
WALL=() CPU=()
for ((i = 0; i < REPS; i++)); do
    for name in "${NAMES[@]}"; do
        # The side that runs first turns with the round.
        sides=(apt engine)
        ((i % 2 == 0)) || sides=(engine apt)
        sample "$name" "${sides[0]}"
        sample "$name" "${sides[1]}"
    done
done

printf 'tarnwick --package-info NAME beside apt-cache show NAME, apt binary cache on; median of %d alternating runs\n' "$REPS"
printf '  %-16s %12s %12s %12s %12s %8s %8s  %s\n' name "engine wall" "apt wall" "engine CPU" "apt CPU" "wall x" "CPU x" \
    "goal: wall x <= $(ratio "$GOAL" 100)"
missed=0
for name in "${NAMES[@]}"; do
    # shellcheck disable=SC2086 # the samples, blank-separated
    {
        ew=$(median ${WALL[$name engine]}) aw=$(median ${WALL[$name apt]})
        ec=$(median ${CPU[$name engine]}) ac=$(median ${CPU[$name apt]})
    }
    verdict=met
    ((100 * ew <= GOAL * aw)) || { verdict=missed && missed=1; }
    printf '  %-16s %9s ms %9s ms %9s ms %9s ms %7sx %7sx  %s\n' "$name" "$(ms "$ew")" "$(ms "$aw")" \
        "$(ms "$ec")" "$(ms "$ac")" "$(ratio "$ew" "$aw")" "$(ratio "$ec" "$ac")" "$verdict"
done
exit "$missed"
