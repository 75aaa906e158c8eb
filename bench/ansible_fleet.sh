#!/usr/bin/env bash
# Provisioning through Ansible: three hosts at once (forks=3) against one host
# alone, side by side in one run, samples alternating; prints the medians and
# their ratio (target: three hosts within 1.5x of one). The floors beside them
# are the engine alone, without Ansible, in one root and in all three at once:
# what is left of a run above its floor is Ansible's own work, and the ratio
# of the two floors is what the machine allows the engine itself.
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

# No byte code of the role's filter plugin left in the project tree.
export PYTHONDONTWRITEBYTECODE=1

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

# engine_alone HOST...: the engine run straight in each root, all at once.
engine_alone() {
    local host status=0
    local -A pid=()
    for host in "$@"; do
        mkdir -p "$tmp/fleet/$host/var/tmp/engine"
        cp -a -- "$src/tarnwick.sh" "$src/modules" "$src/lib" "$src/config" "$tmp/fleet/$host/var/tmp/engine/"
        chroot "$tmp/fleet/$host" /var/tmp/engine/tarnwick.sh --packages "$packages" >"$tmp/$host.out" 2>&1 &
        pid[$host]=$!
    done
    for host in "$@"; do
        wait "${pid[$host]}" || { status=$?; cat "$tmp/$host.out" >&2; }
    done
    return "$status"
}

# timed KIND: one sample of KIND (one, three, engine or engines) after a
# reset; appends the seconds to $tmp/KIND.
timed() {
    local start end
    reset_hosts
    start=$(date +%s.%N)
    case $1 in
        one) provision --limit r1 ;;
        three) provision --forks 3 ;;
        engine) engine_alone r1 ;;
        engines) engine_alone r1 r2 r3 ;;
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
    if ((i % 2)); then order=(one three engine engines); else order=(engines engine three one); fi
    for kind in "${order[@]}"; do timed "$kind"; done
done

one=$(median one)
three=$(median three)
engine=$(median engine)
engines=$(median engines)
printf 'Provisioning %s through Ansible, medians of %d samples (%d cores, load %s):\n' \
    "$packages" "$samples" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf '  one host                      %6.2fs\n' "$one"
printf '  three hosts (forks=3)         %6.2fs\n' "$three"
printf '  engine alone, one root        %6.2fs  (floor: no Ansible)\n' "$engine"
printf '  engine alone, three at once   %6.2fs  (floor: no Ansible)\n' "$engines"
awk -v one="$one" -v three="$three" -v engine="$engine" -v engines="$engines" 'BEGIN {
    printf "three hosts / one host:       %.2fx (target 1.5x or less)\n", three / one
    printf "the same without Ansible:     %.2fx (three engines at once / one engine)\n", engines / engine
    printf "Ansible above the engine:     %.2fs for one host, %.2fs for three\n", one - engine, three - engines
}'
