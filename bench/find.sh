#!/usr/bin/env bash
# Finding packages at 50,000 records, side by side in one run: the console
# (bench/ui_bench) against its floor, the same view (a list of indices)
# computed over the same records without a window (ui_bench *-floor), and
# against a wish peer (bench/find_floor.tcl) that filters or sorts one Tcl
# list of the records and shows the first rows in the labels of a grid's
# rows in view.
#   - a keystroke in the Software Selection search field: from the field's
#     change until the grid shows the new rows (target: within 30 ms);
#   - a click on a heading of the grid: from the click until the grid shows
#     the sorted rows (target: within 100 ms).
# Prints the medians and the slowest of REPS steps per process, over 3
# processes alternating with the others, and the ratios. Not part of the tests.
#
# Usage: bench/find.sh [BUILD_DIR]   (REPS=20, RECORDS=50000 by default)
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
REPS=${REPS:-20}
RECORDS=${RECORDS:-50000}
console=$build/bench/ui_bench
peer=$root/bench/find_peer.tcl

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
[ -x "$console" ] || { echo "build $console first (cmake --build $build)" >&2; exit 1; }
command -v wish >/dev/null || { echo "wish (Debian package tk8.6) is needed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
within() { awk -v a="$1" -v t="$2" 'BEGIN {print (a <= t ? "yes" : "NO")}'; }

# Every state the console knows, names and modules a search can narrow.
states=(CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE HELD PHASED BROKEN)
awk -v n="$RECORDS" -v list="${states[*]}" 'BEGIN {
  k = split(list, s, " ")
  for (i = 1; i <= n; i++)
    printf "PACKAGE\tmodule%d\tpackage-%d\t%s\t1.%d-1\t1.%d-2\n", i % 11, i, s[i % k + 1], i, i
}' > "$tmp/report"

# One program's steps: appends "<median ms> <slowest ms>" to $1.
steps() {
  local out=$1 mode=$2 line status=0
  shift 2
  line=$("$@" "$mode" "$tmp/report" "$REPS") || status=$?
  if [ "$status" -ne 0 ] || [ "${line%% *}" != "$mode" ]; then
    echo "$* $mode failed (status $status): $line" >&2
    exit 1
  fi
  echo "${line#* }" >> "$out"
}

printf '%-22s %9s %9s %9s %9s %9s %7s %7s\n' "$RECORDS records, ms" console floor "wish peer" c/floor c/peer target within
for mode in keystroke sort; do
  : > "$tmp/c"; : > "$tmp/f"; : > "$tmp/p"
  for _ in 1 2 3; do
    steps "$tmp/c" "$mode" "$console"
    steps "$tmp/f" "$mode-floor" "$console"
    steps "$tmp/p" "$mode" wish "$peer"
  done
  target=30; [ "$mode" = keystroke ] || target=100
  for col in 1 2; do
    c=$(awk -v k="$col" '{print $k}' "$tmp/c" | median)
    f=$(awk -v k="$col" '{print $k}' "$tmp/f" | median)
    p=$(awk -v k="$col" '{print $k}' "$tmp/p" | median)
    label="$mode, median"; [ "$col" = 1 ] || label="$mode, slowest"
    printf '%-22s %9s %9s %9s %9s %9s %7s %7s\n' "$label" "$c" "$f" "$p" "$(ratio "$c" "$f")" "$(ratio "$c" "$p")" \
      "$target" "$(within "$c" "$target")"
  done
done
echo "($REPS steps in each of 3 processes per program; medians over the processes)"
