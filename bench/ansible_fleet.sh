#!/usr/bin/env bash
# Provisioning through Ansible: three hosts at once (forks=3) against one host
# alone, side by side in one run, samples alternating; prints the medians and
# their ratio (target: three hosts within 1.5x of one). The floor beside them
# is the engine alone in one root, without Ansible: what is left of a one-host
# run above it is Ansible's own work.
#
# The hosts are throwaway Debian 12 roots (tests/ansible/fleet.bash). Every
# sample starts from the same state, made untimed: the packages purged (their
# .debs stay in each root's apt cache, so no sample downloads them) and the
# installed engine removed. Each run refreshes the package lists from the
# Debian mirror, as a real run does.
#
# Usage: ansible_fleet.sh [SAMPLES] (default 5). Needs root.
set -Eeuo pipefail

samples=${1:-5}
src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "ansible_fleet.sh makes chroots: run it as root" >&2; exit 1; }
# shellcheck source=tests/ansible/fleet.bash
source "$src/tests/ansible/fleet.bash"

names=(tree unzip)
packages=$(IFS=,; echo "${names[*]}")
tmp=$(mktemp -d /var/tmp/tarnwick-fleet-bench.XXXXXX)
trap 'fleet_remove; rm -rf --one-file-system -- "$tmp"' EXIT
trap 'exit 130' INT TERM

echo "Making three Debian 12 roots..." >&2
fleet_make "$tmp/fleet" 3

provision() {
    ansible-playbook -i "$tmp/fleet/inventory" "$@" -e "tarnwick_packages=$packages" \
        "$src/ansible/provision.yml" >"$tmp/last.out" 2>&1 || { cat "$tmp/last.out" >&2; return 1; }
}

reset_hosts() {
    local host
    for host in r1 r2 r3; do
        chroot "$tmp/fleet/$host" apt-get purge -y -q "${names[@]}" >/dev/null 2>&1
        rm -rf -- "$tmp/fleet/$host/usr/local/lib/tarnwick" "$tmp/fleet/$host/var/tmp/engine"
    done
}

engine_alone() {
    cp -a -- "$src/tarnwick.sh" "$src/modules" "$src/config" "$tmp/fleet/r1/var/tmp/engine/"
    chroot "$tmp/fleet/r1" /var/tmp/engine/tarnwick.sh --packages "$packages" >"$tmp/last.out" 2>&1 ||
        { cat "$tmp/last.out" >&2; return 1; }
}

# timed KIND: one sample of KIND (one, three or engine) after a reset; appends
# the seconds to $tmp/KIND.
timed() {
    local start end
    reset_hosts
    [ "$1" != engine ] || mkdir -p "$tmp/fleet/r1/var/tmp/engine"
    start=$(date +%s.%N)
    case $1 in
        one) provision --limit r1 ;;
        three) provision --forks 3 ;;
        engine) engine_alone ;;
    esac
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f\n", e - s}' >>"$tmp/$1"
    printf '  %-6s %6.2fs\n' "$1" "$(tail -n 1 "$tmp/$1")" >&2
}

median() {
    sort -n "$tmp/$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

echo "Warm-up: every root downloads the packages once (untimed)..." >&2
provision --forks 3
for ((i = 1; i <= samples; i++)); do
    echo "Sample $i of $samples:" >&2
    if ((i % 2)); then order=(one three engine); else order=(engine three one); fi
    for kind in "${order[@]}"; do timed "$kind"; done
done

one=$(median one)
three=$(median three)
engine=$(median engine)
printf 'Provisioning %s through Ansible, medians of %d samples (%d cores, load %s):\n' \
    "$packages" "$samples" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf '  one host                 %6.2fs\n' "$one"
printf '  three hosts (forks=3)    %6.2fs\n' "$three"
printf '  engine alone, one root   %6.2fs  (floor: no Ansible)\n' "$engine"
awk -v one="$one" -v three="$three" -v engine="$engine" 'BEGIN {
    printf "three hosts / one host:   %.2fx (target 1.5x or less)\n", three / one
    printf "engine share of one host: %.0f%%; Ansible %.2fs of it\n", 100 * engine / one, one - engine
}'
