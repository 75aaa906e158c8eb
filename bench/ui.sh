#!/usr/bin/env bash
# The console against a wish script that builds the same widgets, side by
# side in one run:
#   - start-up: time from process start until the window is mapped and idle,
#     and resident memory then (median of REPS starts each);
#   - refill: time to refill both software views from a report of 150 and of
#     1,000 packages (median of REFILLS refills in one process), and the
#     growth of resident memory over those refills.
# Prints each figure and the ratio console / wish. Not part of the tests.
#
# Usage: bench/ui.sh [BUILD_DIR]   (REPS=15, REFILLS=9 by default)
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
REPS=${REPS:-15}
REFILLS=${REFILLS:-9}
console=$build/bench/ui_bench
replica=$root/bench/ui_replica.tcl

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
[ -x "$console" ] || { echo "build $console first (cmake --build $build)" >&2; exit 1; }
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

for n in 150 1000; do
  make_report "$n"
  # Alternate the two programs over a few processes so that a busy moment of
  # the machine does not fall on one side only.
  : > "$tmp/c$n"
  : > "$tmp/w$n"
  for _ in 1 2 3; do
    "$console" refill "$tmp/report$n" "$REFILLS" >> "$tmp/c$n"
    wish "$replica" refill "$tmp/report$n" "$REFILLS" >> "$tmp/w$n"
  done
  c_ms=$(awk '{print $2}' "$tmp/c$n" | median)
  w_ms=$(awk '{print $2}' "$tmp/w$n" | median)
  c_kb=$(awk '{print $3}' "$tmp/c$n" | median)
  w_kb=$(awk '{print $3}' "$tmp/w$n" | median)
  printf '%-28s %12s %12s %8s\n' "refill $n packages, ms" "$c_ms" "$w_ms" "$(ratio "$c_ms" "$w_ms")"
  printf '%-28s %12s %12s %8s\n' "refill $n growth, kB" "$c_kb" "$w_kb" \
    "$( [ "$w_kb" -gt 0 ] && ratio "$c_kb" "$w_kb" || echo n/a)"
done
