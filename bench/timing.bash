# shellcheck shell=bash
# Helpers of the engine benchmarks: times from bash's `times`, medians and
# ratios.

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
