#!/usr/bin/env bash
# Times `tarnwick.sh --machine-status` for the whole catalogue on this machine,
# against the real apt and dpkg, side by side with
#   - the floor: one dpkg-query plus one apt-cache policy over the same names,
#     which any status report has to pay for;
#   - the peer: one dpkg-query and one apt-cache policy per package.
# Prints the median of each and the ratios. Not part of the test suite.
#
# Usage: bench/engine_status.sh   (REPS=7 and PEER_REPS=3 by default)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
ENGINE=$ROOT/tarnwick.sh
REPS=${REPS:-7}
PEER_REPS=${PEER_REPS:-3}
# shellcheck disable=SC2016 # dpkg-query's own format fields, as the engine asks
FORMAT='${Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

NAMES=()
while IFS=$'\t' read -r tag _ name _; do
    [[ $tag != PACKAGE ]] || NAMES+=("$name")
done < <("$ENGINE" --machine-status)
((${#NAMES[@]} > 0)) || { echo "engine_status: the engine reported no packages" >&2; exit 1; }

engine() {
    "$ENGINE" --machine-status >/dev/null
}

floor() {
    LC_ALL=C dpkg-query -W -f="$FORMAT" -- "${NAMES[@]}" >/dev/null 2>&1 || (($? == 1))
    LC_ALL=C apt-cache policy -- "${NAMES[@]}" >/dev/null
}

per_package() {
    local name
    for name in "${NAMES[@]}"; do
        LC_ALL=C dpkg-query -W -f="$FORMAT" -- "$name" >/dev/null 2>&1 || (($? == 1))
        LC_ALL=C apt-cache policy -- "$name" >/dev/null
    done
}

# sample ARRAY FUNCTION: appends the run time of FUNCTION in microseconds.
sample() {
    local -n into=$1
    local start=${EPOCHREALTIME/./}
    "$2"
    into+=($((${EPOCHREALTIME/./} - start)))
}

median() {
    local -a sorted
    mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
    printf '%s' "${sorted[${#sorted[@]} / 2]}"
}

# ms MICROSECONDS
ms() {
    printf '%d.%01d' $(($1 / 1000)) $(($1 % 1000 / 100))
}

# ratio A B: A/B with two decimals.
ratio() {
    local hundredths=$(((100 * $1 + $2 / 2) / $2))
    printf '%d.%02d' $((hundredths / 100)) $((hundredths % 100))
}

ENGINE_TIMES=() FLOOR_TIMES=() PEER_TIMES=()
engine
floor
for ((i = 0; i < REPS; i++)); do
    # Alternate the order, so that neither side always runs on a warmer cache.
    if ((i % 2 == 0)); then
        sample ENGINE_TIMES engine
        sample FLOOR_TIMES floor
    else
        sample FLOOR_TIMES floor
        sample ENGINE_TIMES engine
    fi
done
for ((i = 0; i < PEER_REPS; i++)); do
    sample PEER_TIMES per_package
done

engine_median=$(median "${ENGINE_TIMES[@]}")
floor_median=$(median "${FLOOR_TIMES[@]}")
peer_median=$(median "${PEER_TIMES[@]}")
engine_ratio=$(ratio "$engine_median" "$floor_median")
verdict="within"
(((100 * engine_median + floor_median / 2) / floor_median <= 130)) || verdict="over"

printf 'tarnwick --machine-status: %d packages; median of %d runs (per-package: %d)\n' \
    "${#NAMES[@]}" "$REPS" "$PEER_REPS"
printf '  %-52s %10s ms\n' \
    "engine --machine-status" "$(ms "$engine_median")" \
    "floor: 1 dpkg-query + 1 apt-cache policy" "$(ms "$floor_median")" \
    "peer: dpkg-query + apt-cache policy per package" "$(ms "$peer_median")"
printf '  engine / floor = %sx (%s the 1.30x target)\n' "$engine_ratio" "$verdict"
printf '  peer / floor   = %sx\n' "$(ratio "$peer_median" "$floor_median")"
printf '  peer / engine  = %sx\n' "$(ratio "$peer_median" "$engine_median")"
