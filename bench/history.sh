#!/usr/bin/env bash
# Times `tarnwick.sh --history` over 1,000 transactions in apt's history-log
# format, side by side with its floor: `zcat -f` of the same files piped to
# cat, which only reads them. The log is the current history.log, a plain
# history.log.1 and gzipped rotations, as logrotate leaves them; the
# transactions mix small installs, unattended upgrades of a few dozen
# packages, removals, errors and a large install, with Requested-By and the
# engine's own mark on some. The engine runs with an APT_CONFIG whose
# Dir::Log is the fixture's directory, so apt-config, the file look-up, gzip
# and the awk reader all count. Runs alternate between engine and floor, and
# a third side that only starts the engine (--version) and asks apt-config
# what --history asks it, which shows how much of the engine's time is its
# start before any log is read. Prints medians of wall and CPU time and the
# engine/floor ratios, against a target of 1.5x. Not part of the test suite.
#
# Usage: bench/history.sh   (REPS=15 by default; TRANSACTIONS=1000;
# ENGINE=path/tarnwick.sh times another copy of the engine)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
ENGINE=${ENGINE:-$ROOT/tarnwick.sh}
REPS=${REPS:-15}
TRANSACTIONS=${TRANSACTIONS:-1000}
TARGET=1.5

WORK=$(mktemp -d /tmp/tarnwick-bench-history.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
LOGS=$WORK/log
mkdir "$LOGS"
printf 'Dir::Log "%s/";\nAPT::Architecture "amd64";\n' "$LOGS" >"$WORK/apt.conf"

# The transactions, oldest first, cut into five files of about a fifth each:
# history.log.4 (oldest) down to history.log (newest).
awk -v n="$TRANSACTIONS" -v dir="$LOGS" 'function entry(i, kind) {
        name = sprintf("lib%s%d-%d:amd64", substr("abcdefghijklmnop", i % 16 + 1, 3), i % 97, i % 7)
        if (kind == "install") return name " (" i % 9 "." i % 13 ".1-" i % 5 "+deb12u" i % 3 (i % 3 ? ", automatic" : "") ")"
        if (kind == "upgrade") return name " (" i % 9 ".1-1, " i % 9 ".2-1~deb12u1)"
        return name " (1." i % 11 "-2)"
    }
    function packages(field, kind, count, first,    out, i) {
        out = field ": "
        for (i = 0; i < count; i++) out = out (i ? ", " : "") entry(first + i, kind)
        return out
    }
    BEGIN {
        per = int((n + 4) / 5)
        for (t = 0; t < n; t++) {
            file = dir "/history.log" (4 - int(t / per) ? "." 4 - int(t / per) : "")
            day = sprintf("2026-%02d-%02d  %02d:%02d:%02d", t % 12 + 1, t % 28 + 1, t % 24, t % 60, (t * 7) % 60)
            print "" > file
            print "Start-Date: " day > file
            kind = t % 10
            if (kind < 4) {
                print "Commandline: /usr/bin/unattended-upgrade" > file
                print packages("Upgrade", "upgrade", 20 + t % 30, t) > file
            } else if (kind < 7) {
                print "Commandline: apt-get install -y tool" t > file
                print "Requested-By: alice (1000)" > file
                print packages("Install", "install", 3 + t % 8, t) > file
            } else if (kind == 7) {
                print "Commandline: apt-get -o Tarnwick::Run=--modules%20core,python install -y --no-remove tool" t > file
                print packages("Install", "install", 5 + t % 5, t) > file
                print packages("Upgrade", "upgrade", 2 + t % 3, t + 50) > file
            } else if (kind == 8) {
                print "Commandline: apt purge tool" t > file
                print "Requested-By: bob (1001)" > file
                print packages("Purge", "remove", 1 + t % 4, t) > file
                print "Error: Sub-process /usr/bin/dpkg returned an error code (1)" > file
            } else {
                print "Commandline: apt-get install big" t > file
                print packages("Install", "install", t % 50 == 9 ? 150 : 12, t) > file
            }
            print "End-Date: " day > file
        }
    }'
gzip "$LOGS/history.log.2" "$LOGS/history.log.3" "$LOGS/history.log.4"
FILES=("$LOGS/history.log.4.gz" "$LOGS/history.log.3.gz" "$LOGS/history.log.2.gz" "$LOGS/history.log.1"
    "$LOGS/history.log")

RUNS=$(APT_CONFIG=$WORK/apt.conf "$ENGINE" --history | grep -c '^RUN')
((RUNS == TRANSACTIONS)) || {
    echo "history: the engine read $RUNS transactions of $TRANSACTIONS" >&2
    exit 1
}
PACKAGES=$(APT_CONFIG=$WORK/apt.conf "$ENGINE" --history | grep -c '^PKG')
BYTES=$(zcat -f -- "${FILES[@]}" | wc -c)

# One sample runs in a bash of its own that prints the wall time of the
# command alone, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
start=$EPOCHREALTIME
case $1 in
    engine) "$2" --history >/dev/null ;;
    floor) shift 2 && zcat -f -- "$@" | cat >/dev/null ;;
    start) "$2" --version >/dev/null && apt-config shell L Dir::Log::History/f A APT::Architecture >/dev/null ;;
esac
end=$EPOCHREALTIME
echo "${start/./} ${end/./}"
times'

declare -A WALL=() CPU=()

# sample SIDE: one run; appends to WALL[SIDE] and CPU[SIDE].
sample() {
    add_sample "$1" "$(APT_CONFIG=$WORK/apt.conf bash -c "$SAMPLE" sample "$1" "$ENGINE" "${FILES[@]}")"
}

SIDES=(engine floor start)
alternate "$REPS" sample "${SIDES[@]}"

# shellcheck disable=SC2086 # the samples, blank-separated
{
    ew=$(median ${WALL[engine]}) fw=$(median ${WALL[floor]})
    ec=$(median ${CPU[engine]}) fc=$(median ${CPU[floor]})
    sw=$(median ${WALL[start]})
}
printf 'tarnwick --history: %d transactions, %d packages, %d bytes in 5 files (3 gzipped)\n' "$RUNS" "$PACKAGES" "$BYTES"
printf 'median of %d alternating runs; floor: zcat -f FILES | cat\n' "$REPS"
printf '  %12s %12s %12s %12s %9s %9s\n' "engine wall" "floor wall" "engine CPU" "floor CPU" "wall x" "CPU x"
printf '  %9s ms %9s ms %9s ms %9s ms %8sx %8sx   (target: wall within %sx)\n' "$(ms "$ew")" "$(ms "$fw")" \
    "$(ms "$ec")" "$(ms "$fc")" "$(ratio "$ew" "$fw")" "$(ratio "$ec" "$fc")" "$TARGET"
printf '  of the engine'\''s wall time, %s ms are its start and apt-config (%sx the floor); the reading itself: %sx\n' \
    "$(ms "$sw")" "$(ratio "$sw" "$fw")" "$(ratio "$((ew > sw ? ew - sw : 0))" "$fw")"
