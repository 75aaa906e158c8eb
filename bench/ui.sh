#!/usr/bin/env bash
# The console against a wish script that builds the same widgets, side by
# side in one run:
#   - start-up: time from process start until the window is mapped and idle,
#     and resident memory then (median of REPS starts each);
#   - refill: time to refill both software views from a report of 150, 1,000
#     and 10,000 packages (median of REFILLS refills in one process, 3 at
#     10,000), and the growth of resident memory over those refills, for the
#     console, the wish replica and a treeview-only floor.
#   - start-up from outside: the program itself beside the program built
#     from an older commit (BASELINE, deae53c by default), started in
#     alternating order: time from exec until the window is mapped and until
#     it answers a window manager's message (bench/window_answers.cpp);
#     median of REPS starts each. The older program is built once from
#     `git archive BASELINE` in BUILD_DIR/bench/baseline-BASELINE.
# Prints each figure and the ratios. Not part of the tests.
#
# Usage: bench/ui.sh [BUILD_DIR]   (REPS=15, REFILLS=9, BASELINE=deae53c by default)
#        ONLY=startup bench/ui.sh [BUILD_DIR]   runs the start-up figures alone
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
REPS=${REPS:-15}
REFILLS=${REFILLS:-9}
BASELINE=${BASELINE:-deae53c}
ONLY=${ONLY:-}
console=$build/bench/ui_bench
replica=$root/bench/ui_replica.tcl
floor=$root/bench/treeview_floor.tcl

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
for program in "$console" "$build/bench/window_answers" "$build/tarnwick"; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build)" >&2; exit 1; }
done
command -v wish >/dev/null || { echo "wish (Debian package tk8.6) is needed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# One start: nanoseconds from just before exec until the "ready" line, and the RSS it printed.
start_once() {
  local t0 t1 line
  t0=$(date +%s%N)
  { read -r line; t1=$(date +%s%N); } < <("$@")
  wait || true
  printf '%s %s\n' "$(( (t1 - t0) / 1000 ))" "${line#ready }"
}

make_report() {
  local n=$1 states=(CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE)
  for i in $(seq "$n"); do
    printf 'PACKAGE\tmodule%s\tpackage-%s\t%s\t1.%s-1\t1.%s-2\n' $((i % 11)) "$i" "${states[i % 4]}" "$i" "$i"
  done > "$tmp/report$n"
}

# The program built from BASELINE, once per build directory.
baseline_program() {
  local dir=$build/bench/baseline-$BASELINE
  if [ ! -x "$dir/build/tarnwick" ]; then
    echo "building the program of $BASELINE in $dir (once)" >&2
    rm -rf -- "$dir"
    mkdir -p -- "$dir"
    # The program finds its engine in the tree above its build directory.
    git -C "$root" archive "$BASELINE" | tar -x -C "$dir"
    cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF >/dev/null
    cmake --build "$dir/build" -j 2 --target tarnwick >/dev/null
  fi
  echo "$dir/build/tarnwick"
}

# Both programs from outside, alternating, the order swapped every round.
startup_against_baseline() {
  local old new answers=$build/bench/window_answers
  old=$(baseline_program)
  new=$build/tarnwick
  "$answers" Tarnwick "$new" > /dev/null
  "$answers" Tarnwick "$old" > /dev/null
  : > "$tmp/new.out"
  : > "$tmp/old.out"
  for i in $(seq "$REPS"); do
    if [ $((i % 2)) = 1 ]; then
      "$answers" Tarnwick "$new" >> "$tmp/new.out"
      "$answers" Tarnwick "$old" >> "$tmp/old.out"
    else
      "$answers" Tarnwick "$old" >> "$tmp/old.out"
      "$answers" Tarnwick "$new" >> "$tmp/new.out"
    fi
  done
  printf '\n%-34s %12s %12s %8s\n' "start-up from outside, ms" "this build" "$BASELINE" ratio
  local col label n o
  for col in 1 2; do
    label="until the window is mapped"; [ "$col" = 1 ] || label="until the window answers"
    n=$(awk -v c="$col" '{print $c / 1000}' "$tmp/new.out" | median)
    o=$(awk -v c="$col" '{print $c / 1000}' "$tmp/old.out" | median)
    printf '%-34s %12s %12s %8s\n' "$label" "$n" "$o" "$(ratio "$n" "$o")"
  done
  echo "($REPS starts each, medians)"
}

if [ "$ONLY" = startup ]; then
  startup_against_baseline
  exit 0
fi

# Warm the file cache for both programs before timing.
"$console" startup > /dev/null
wish "$replica" startup > /dev/null

# Alternate the two programs start by start.
: > "$tmp/console.start"
: > "$tmp/wish.start"
for _ in $(seq "$REPS"); do
  start_once "$console" startup >> "$tmp/console.start"
  start_once wish "$replica" startup >> "$tmp/wish.start"
done
for who in console wish; do
  awk '{print $1 / 1000}' "$tmp/$who.start" | median > "$tmp/$who.ms"
  awk '{print $2}' "$tmp/$who.start" | median > "$tmp/$who.rss"
done
printf '%-28s %12s %12s %8s\n' "" console wish ratio
printf '%-28s %12s %12s %8s\n' "start-up to mapped+idle, ms" "$(cat "$tmp/console.ms")" "$(cat "$tmp/wish.ms")" \
  "$(ratio "$(cat "$tmp/console.ms")" "$(cat "$tmp/wish.ms")")"
printf '%-28s %12s %12s %8s\n' "resident memory then, kB" "$(cat "$tmp/console.rss")" "$(cat "$tmp/wish.rss")" \
  "$(ratio "$(cat "$tmp/console.rss")" "$(cat "$tmp/wish.rss")")"
startup_against_baseline

# A refill of both views, three ways: the console; the replica, which builds
# every row's widgets as a plain frame of rows would; and the floor, a wish
# script that only fills one ttk::treeview with the same rows. The replica
# cannot hold a frame past X11's 32,767 pixels: at 10,000 rows it dies or
# crawls, and that is printed instead of a figure.
# One program's refills: "<median ms> <growth kB>", or why there is none.
refills() {
  local out=$1 n=$2
  shift 2
  local reps=$REFILLS
  [ "$n" -le 1000 ] || reps=3
  if ! timeout "$REPLICA_LIMIT" "$@" refill "$tmp/report$n" "$reps" > "$tmp/one" 2> "$tmp/err"; then
    if grep -q 'X Error' "$tmp/err"; then
      echo "died: $(grep -m1 -o 'X Error of failed request: *[A-Za-z]*' "$tmp/err")" >> "$out"
    else
      echo "no result within ${REPLICA_LIMIT}s" >> "$out"
    fi
    return
  fi
  awk '{print $2, $3}' "$tmp/one" >> "$out"
}
figure() {  # median of column $2 of file $1, or the first failure text
  if grep -q '^[a-z]' "$1"; then grep -m1 '^[a-z]' "$1" | cut -c1-40; else awk -v c="$2" '{print $c}' "$1" | median; fi
}
ratio_or_na() { case "$1$2" in *[a-z]*) echo n/a ;; *) ratio "$1" "$2" ;; esac; }

REPLICA_LIMIT=${REPLICA_LIMIT:-120}
printf '\n%-26s %10s %10s %10s %10s %10s\n' "refill of both views" console replica floor "c/replica" "c/floor"
for n in 150 1000 10000; do
  make_report "$n"
  # Alternate the programs over a few processes so that a busy moment of the
  # machine does not fall on one side only.
  : > "$tmp/c$n"; : > "$tmp/r$n"; : > "$tmp/f$n"
  for _ in 1 2 3; do
    refills "$tmp/c$n" "$n" "$console"
    refills "$tmp/r$n" "$n" wish "$replica"
    refills "$tmp/f$n" "$n" wish "$floor"
  done
  for col in 1 2; do
    c=$(figure "$tmp/c$n" "$col"); r=$(figure "$tmp/r$n" "$col"); f=$(figure "$tmp/f$n" "$col")
    label="$n packages, ms"; [ "$col" = 1 ] || label="$n packages, RSS growth kB"
    printf '%-26s %10s %10s %10s %10s %10s\n' "$label" "$c" "$r" "$f" "$(ratio_or_na "$c" "$r")" "$(ratio_or_na "$c" "$f")"
  done
done
