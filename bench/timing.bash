# shellcheck shell=bash
# Helpers of the engine benchmarks: times from bash's `times`, samples,
# medians, ratios and milliseconds.

# micros TIME: "0m0.123456s" from `times` in microseconds.
micros() {
    local minutes=${1%%m*} seconds=${1#*m}
    seconds=${seconds%s}
    local whole=${seconds%.*} fraction=${seconds#*.}000000
    echo $(((10#$minutes * 60 + 10#$whole) * 1000000 + 10#${fraction:0:6}))
}

# median VALUES...
median() {
    local -a sorted
    mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
    printf '%s' "${sorted[${#sorted[@]} / 2]}"
}

# ratio A B: A/B with two decimals.
ratio() {
    local hundredths=$(((100 * $1 + $2 / 2) / $2))
    printf '%d.%02d' $((hundredths / 100)) $((hundredths % 100))
}

# add_sample KEY OUTPUT [STATUS_VAR]: a sample's times added to WALL[KEY] and
# CPU[KEY] (arrays the caller declares). OUTPUT is what a sample script
# printed: "start end [status]" (microseconds since the epoch, from
# EPOCHREALTIME), then bash's `times` (its own line, then its children's).
# The status goes to the variable STATUS_VAR when given (0 when none).
# shellcheck disable=SC2004,SC2034 # WALL and CPU are the caller's associative arrays; the status goes by name
add_sample() {
    # Prefixed names: the caller's status variable may be called anything.
    local add_sample_key=$1 add_sample_start add_sample_end add_sample_rc add_sample_user add_sample_system
    local -a add_sample_out
    mapfile -t add_sample_out <<<"$2"
    read -r add_sample_start add_sample_end add_sample_rc <<<"${add_sample_out[0]}"
    read -r add_sample_user add_sample_system <<<"${add_sample_out[2]}"
    WALL[$add_sample_key]+=" $((add_sample_end - add_sample_start))"
    CPU[$add_sample_key]+=" $(($(micros "$add_sample_user") + $(micros "$add_sample_system")))"
    if (($# > 2)); then
        local -n add_sample_status=$3
        add_sample_status=${add_sample_rc:-0}
    fi
}

# ms MICROSECONDS: milliseconds with one decimal.
ms() {
    printf '%d.%01d' $(($1 / 1000)) $(($1 % 1000 / 100))
}

# alternate REPS SAMPLE SIDE...: one uncounted round of SAMPLE SIDE for each
# side (to warm the caches), then REPS counted rounds whose order turns with
# the round, so that no side always runs on a warmer cache. WALL and CPU are
# emptied after the warm-up.
alternate() {
    local reps=$1 sample=$2 side round at
    shift 2
    for side; do "$sample" "$side"; done
    WALL=() CPU=()
    for ((round = 0; round < reps; round++)); do
        for ((at = 0; at < $#; at++)); do
            side=$(((round + at) % $# + 1))
            "$sample" "${!side}"
        done
    done
}
