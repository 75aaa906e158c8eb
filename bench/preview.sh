#!/usr/bin/env bash
# Times `tarnwick.sh --preview --packages` of five names on this machine,
# against the real apt and dpkg, side by side with its peer: `apt-get -s
# install` of the same five names, piped into cat. The preview reads the
# machine as a run does (dpkg-query, apt-cache policy, a stamp of the lists
# before and after), simulates the run's apt call (apt-get -s) and reads the
# sizes of the versions apt would change (apt-cache show, once); the peer
# is apt's simulation alone. Both run as an ordinary user (nobody), as the
# console runs a preview, with apt's binary cache on (a desktop's normal
# case: an APT_CONFIG whose configuration parts are an empty directory, so
# that nothing switches the cache off, with the cache made by `apt-cache
# gencaches` in a private directory). Runs alternate between the two. Prints medians of wall time, the ratio
# and the goal (within 1.2x). Not part of the test suite.
#
# Usage: bench/preview.sh [NAME...]   (five catalogue names that this
# machine could install or update by default; REPS=9; ENGINE=path/tarnwick.sh
# times another copy of the engine)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
ENGINE=${ENGINE:-$ROOT/tarnwick.sh}
REPS=${REPS:-9}
GOAL=120 # hundredths

as_user() {
    if ((EUID == 0)); then
        setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME=/nonexistent "$@"
    else
        "$@"
    fi
}

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
mkdir "$WORK/parts" "$WORK/cache"
printf 'Dir::Etc::Parts "%s/parts/";\nDir::Cache "%s/cache/";\n' "$WORK" "$WORK" >"$WORK/on.conf"
export APT_CONFIG=$WORK/on.conf
apt-cache gencaches >/dev/null
chmod -R a+rX "$WORK"

NAMES=("$@")
if ((${#NAMES[@]} == 0)); then
    REPORT=$(as_user "$ENGINE" --machine-status)
    mapfile -t NAMES < <(awk -F '\t' '$1 == "PACKAGE" && $2 != "system" && ($4 == "NOT_INSTALLED" || $4 == "UPDATE_AVAILABLE") { print $3 }' <<<"$REPORT" | head -n 5)
fi
if ((${#NAMES[@]} < 5)); then
    echo "preview: need five names that this machine could install or update; found ${#NAMES[@]}" >&2
    exit 1
fi
NAMES=("${NAMES[@]:0:5}")
LIST=$(IFS=, && printf '%s' "${NAMES[*]}")
LINES=$(as_user "$ENGINE" --preview --packages "$LIST" | grep -c '^CHANGE') || {
    echo "preview: the engine's preview of $LIST failed" >&2
    exit 1
}

declare -A WALL=()

# sample SIDE: one run; appends its wall time (microseconds) to WALL[SIDE].
sample() {
    local start end
    start=$EPOCHREALTIME
    case $1 in
        engine) as_user "$ENGINE" --preview --packages "$LIST" >/dev/null ;;
        peer) as_user env LC_ALL=C apt-get -s install -- "${NAMES[@]}" | cat >/dev/null ;;
    esac
    end=$EPOCHREALTIME
    WALL[$1]+=" $((${end/./} - ${start/./}))"
}


# One round of each first, to warm the caches; then alternating rounds.
sample engine
sample peer
WALL=()
for ((i = 0; i < REPS; i++)); do
    if ((i % 2)); then
        sample engine
        sample peer
    else
        sample peer
        sample engine
    fi
done

# shellcheck disable=SC2086 # the samples, blank-separated
{
    ew=$(median ${WALL[engine]}) pw=$(median ${WALL[peer]})
}
r=$(ratio "$ew" "$pw")
printf 'tarnwick --preview --packages %s: %d CHANGE lines\n' "$LIST" "$LINES"
printf 'median of %d alternating runs, as an ordinary user\n' "$REPS"
printf '  preview %9s ms   apt-get -s install %9s ms   ratio %sx   goal: within %d.%02dx\n' \
    "$(ms "$ew")" "$(ms "$pw")" "$r" $((GOAL / 100)) $((GOAL % 100))
