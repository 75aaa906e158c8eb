#!/usr/bin/env bash
# Times the reading of one package name (read_names, the reading behind a
# single package's information) side by side with `apt-cache show NAME`,
# and with read_machine of the same name (which asks dpkg about every
# package), on a hermetic world of N installed packages
# (tests/lib/big_world.bash) with apt's binary cache on. Runs alternate.
# Prints medians of wall and CPU time and the ratios. Not part of the test
# suite.
#
# Usage: bench/engine_names.sh   (WORLD=20000 and REPS=15 by default;
# ENGINE_DIR=path times the libraries of another copy of the engine)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
# shellcheck source=tests/lib/big_world.bash
source "$ROOT/tests/lib/big_world.bash"
ENGINE_DIR=${ENGINE_DIR:-$ROOT}
WORLD=${WORLD:-20000}
REPS=${REPS:-15}
NAME=big-00001

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
big_world "$WORK" "$WORLD" $((WORLD / 4))
apt-cache gencaches >/dev/null
export LC_ALL=C

# One sample: a bash of its own that prints the wall time of the command
# alone, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
start=$EPOCHREALTIME
case $1 in
    show) apt-cache show -- "$3" >/dev/null ;;
    *) bash -c "set -Eeuo pipefail; for f in output.sh machine.sh; do source \"\$1/lib/\$f\"; done; $1 \"\$2\"; declare -p STATE >/dev/null" \
        reading "$2" "$3" ;;
esac
end=$EPOCHREALTIME
echo "${start/./} ${end/./}"
times'
SIDES=(show read_names read_machine)
declare -A WALL=() CPU=()

sample() {
    add_sample "$1" "$(bash -c "$SAMPLE" sample "$1" "$ENGINE_DIR" "$NAME")"
}

alternate "$REPS" sample "${SIDES[@]}"

printf 'one name (%s) of a world of %d installed packages; median of %d alternating runs\n' "$NAME" "$WORLD" "$REPS"
printf '  %-13s %10s %10s %13s %13s\n' "" "wall" "CPU" "wall x show" "CPU x show"
# shellcheck disable=SC2086 # the samples, blank-separated
{
    sw=$(median ${WALL[show]}) sc=$(median ${CPU[show]})
    for side in "${SIDES[@]}"; do
        w=$(median ${WALL[$side]}) c=$(median ${CPU[$side]})
        printf '  %-13s %7d ms %7d ms %12sx %12sx\n' "$side" $((w / 1000)) $((c / 1000)) "$(ratio "$w" "$sw")" "$(ratio "$c" "$sc")"
    done
}
