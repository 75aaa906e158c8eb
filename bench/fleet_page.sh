#!/usr/bin/env bash
# The Fleet page side by side with Ansible alone, in one run:
#   - scan: three throwaway Debian 12 roots (tests/ansible/fleet.bash)
#     scanned through the page (bench/fleet_bench scan, from "Scan Fleet" to
#     the last row) against the status playbook run alone on the same hosts,
#     samples alternating; medians and their ratio (target 1.1x or less);
#   - refill: the table refilled with 1,000 hosts (median of REFILLS) against
#     a bare treeview given the same rows by one Tcl loop (target 100 ms).
# Prints each figure and the ratios. Not part of the tests.
#
# Usage: bench/fleet_page.sh [BUILD_DIR] [SAMPLES]   (SAMPLES=5, REFILLS=9). Needs root.
set -Eeuo pipefail

src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)
build=${1:-$src/build}
samples=${2:-5}
REFILLS=${REFILLS:-9}
bench=$build/bench/fleet_bench
[ -x "$bench" ] || { echo "fleet_page.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "fleet_page.sh makes chroots: run it as root" >&2; exit 1; }
# shellcheck source=tests/ansible/fleet.bash
source "$src/tests/ansible/fleet.bash"

tmp=$(mktemp -d /var/tmp/tarnwick-fleet-page-bench.XXXXXX)
trap 'fleet_remove; rm -rf --one-file-system -- "$tmp"' EXIT
trap 'exit 130' INT TERM
export PYTHONDONTWRITEBYTECODE=1
on_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

echo "Making three Debian 12 roots..." >&2
fleet_make "$tmp/fleet" 3

# timed KIND: one sample; appends the seconds to $tmp/KIND.
timed() {
    local start end
    case $1 in
        alone)
            rm -rf -- "$tmp/reports"
            start=$(date +%s.%N)
            ansible-playbook -i "$tmp/fleet/inventory" -e "tarnwick_reports_dir=$tmp/reports" \
                "$src/ansible/status.yml" >"$tmp/alone.out" 2>&1 || { cat "$tmp/alone.out" >&2; return 1; }
            end=$(date +%s.%N)
            awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f\n", e - s}' >>"$tmp/alone"
            ;;
        page)
            on_display "$bench" scan "$tmp/fleet/inventory" "$src/ansible" | sed -n 's/^scan //p' >>"$tmp/page"
            ;;
    esac
    printf '  %-6s %7.3fs\n' "$1" "$(tail -n 1 "$tmp/$1")" >&2
}

median() {
    sort -n "$tmp/$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

echo "Warm-up (untimed)..." >&2
timed alone >/dev/null 2>&1
: >"$tmp/alone"
for ((i = 1; i <= samples; i++)); do
    echo "Sample $i of $samples:" >&2
    if ((i % 2)); then order=(alone page); else order=(page alone); fi
    for kind in "${order[@]}"; do timed "$kind"; done
done
refill=$(on_display "$bench" refill 1000 "$REFILLS")

alone=$(median alone)
page=$(median page)
printf 'Scanning three hosts, medians of %d samples (%d cores, load %s):\n' \
    "$samples" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf '  status playbook alone   %7.3fs\n' "$alone"
printf '  through the Fleet page  %7.3fs\n' "$page"
awk -v alone="$alone" -v page="$page" 'BEGIN { printf "page / alone: %.2fx (target 1.1x or less)\n", page / alone }'
awk -v r="$(sed -n 's/^refill //p' <<<"$refill")" -v f="$(sed -n 's/^floor //p' <<<"$refill")" 'BEGIN {
    printf "Refilling the table with 1,000 hosts, median of the refills:\n"
    printf "  the Fleet page          %7.1f ms (target 100 ms or less)\n", r
    printf "  a bare treeview         %7.1f ms (floor)\n", f
    printf "page / floor: %.2fx\n", r / f
}'
