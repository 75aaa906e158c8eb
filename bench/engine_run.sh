#!/usr/bin/env bash
# Times provisioning runs of the engine side by side with apt alone, in a
# hermetic apt/dpkg world built here: a flat repository of real .deb files
# (each with a manual page, a document and a postinst; shared libraries;
# a package with a file trigger on /usr/share/man, as man-db has, and one on
# /usr/lib, as libc-bin's ldconfig has), a dpkg root of its own, and an
# engine copy whose eleven modules list the packages. dpkg runs the
# maintainer scripts without chroot (--force-script-chrootless).
#
# Three comparisons, each in alternating runs (engine, apt alone, apt alone,
# engine, ...), on a machine restored from one template before each run:
#   real run:      tarnwick.sh --modules <all>  against  one apt-get install
#                  (the engine's options) of the same names; both start with
#                  the lists fresh (within lists_max_age), and both must end
#                  with the same `dpkg-query -W` output;
#   dry run:       tarnwick.sh --dry-run --modules <all>  against  one
#                  apt-get -s install of the same names, as an ordinary user
#                  (apt's cache as it is) and as root (the engine writes no
#                  cache; apt alone may);
#   nothing to do: tarnwick.sh --modules <all> after everything is installed
#                  against apt-get install of the same names (goal: within
#                  1.5x); here, and again on machines of 1,000 and 20,000
#                  installed packages, a quarter of them with an update
#                  (tests/lib/big_world.bash), where the catalogue names are
#                  plain packages of their own.
# Prints medians of wall time and CPU time (user + system of every process
# of the run, dpkg and the maintainer scripts included) and the ratios.
# Needs root. Not part of the test suite.
#
# The engine copy is the whole engine tree (tarnwick.sh, modules/, config/,
# lib/ where there is one) with every module file replaced by a share of the
# names.
#
# Usage: bench/engine_run.sh   (REPS=5 by default; PACKAGES=120 catalogue
# names; INDEX=30000 more packages in the index, never installed;
# SIZES="1000 20000" installed packages of the larger machines;
# ENGINE=path/tarnwick.sh times another copy of the engine)
set -Eeuo pipefail

ROOT=$(readlink -f -- "${BASH_SOURCE[0]}")
ROOT=${ROOT%/*/*}
# shellcheck source=bench/timing.bash
source "$ROOT/bench/timing.bash"
# shellcheck source=tests/lib/big_world.bash
source "$ROOT/tests/lib/big_world.bash"
ENGINE_SOURCE=${ENGINE:-$ROOT/tarnwick.sh}
ENGINE_SOURCE=${ENGINE_SOURCE%/*}
REPS=${REPS:-5}
PACKAGES=${PACKAGES:-120}
INDEX=${INDEX:-30000}
read -r -a SIZES <<<"${SIZES:-1000 20000}"
((EUID == 0)) || { echo "engine_run: needs root (dpkg installs into a root of its own)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/tarnwick-bench-run.XXXXXX)
chmod 0755 "$WORK"
[[ -n ${KEEP-} ]] || trap 'rm -rf -- "$WORK"' EXIT
REPO=$WORK/repo MACHINE=$WORK/machine TEMPLATE=$WORK/template

# package NAME FIELDS POSTINST [TRIGGERS]: one .deb with a manual page, a
# document and a library file, into REPO.
package() {
    local name=$1 fields=$2 postinst=$3 triggers=${4-} dir=$WORK/build/$1
    mkdir -p "$dir/DEBIAN" "$dir/usr/share/man/man1" "$dir/usr/share/doc/$name" "$dir/usr/lib/$name"
    printf 'Package: %s\nVersion: 1.0-1\nArchitecture: all\n%sMaintainer: bench <bench@tarnwick.invalid>\nDescription: bench package %s\n' \
        "$name" "$fields" "$name" >"$dir/DEBIAN/control"
    printf '#!/bin/sh\n%s\n' "$postinst" >"$dir/DEBIAN/postinst"
    chmod 0755 "$dir/DEBIAN/postinst"
    [[ -z $triggers ]] || printf '%s\n' "$triggers" >"$dir/DEBIAN/triggers"
    printf '.TH %s 1\n.SH NAME\n%s \\- bench\n' "$name" "$name" | gzip -9n >"$dir/usr/share/man/man1/$name.1.gz"
    head -c 4096 /dev/urandom | base64 >"$dir/usr/share/doc/$name/README"
    printf '%s\n' "$name" >"$dir/usr/lib/$name/lib.so"
    dpkg-deb -Zgzip --root-owner-group --build "$dir" "$REPO" >/dev/null
}

build_repository() {
    local i names=()
    mkdir -p "$REPO"
    # shellcheck disable=SC2016 # the maintainer scripts' own variables
    {
        package mandb-trigger "" \
            'if [ "$1" = triggered ]; then find "$DPKG_ROOT/usr/share/man" -name "*.gz" -exec zcat {} + >/dev/null; fi' \
            'interest-noawait /usr/share/man'
        package ldconfig-trigger "" \
            'if [ "$1" = triggered ]; then find "$DPKG_ROOT/usr/lib" -type f -exec cat {} + >/dev/null; fi' \
            'interest-noawait /usr/lib'
    }
    for ((i = 0; i < 8; i++)); do
        package "libbench$i" "" 'exit 0'
    done
    for ((i = 0; i < PACKAGES; i++)); do
        package "tool$i" "Depends: libbench$((i % 8)), libbench$(((i + 3) % 8))
" 'exit 0'
        names+=("tool$i")
    done
    (cd "$REPO" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)
    # An archive's worth of other packages in the index, so that each apt
    # call reads lists of the size a Debian machine has (their files are
    # never fetched).
    awk -v n="$INDEX" 'BEGIN {
        for (i = 0; i < n; i++)
            printf "Package: other%d\nVersion: 1.0-1\nArchitecture: all\nMaintainer: bench\nDepends: libbench%d\nFilename: ./other%d.deb\nSize: 1000\nSHA256: %064d\nDescription: other package %d\n\n", i, i % 8, i, i, i
    }' >>"$REPO/Packages"
    NAMES=("${names[@]}")
}

# make_template: a dpkg root with the two trigger packages installed, fresh
# lists, and the engine copy whose modules share out the names.
make_template() {
    local admin=$TEMPLATE/root/var/lib/dpkg apt=$TEMPLATE/apt
    mkdir -p "$admin/info" "$admin/updates" "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" \
        "$apt/etc/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/log"
    : >"$admin/status"
    printf 'deb [trusted=yes] file:%s ./\n' "$REPO" >"$apt/etc/sources.list"
    hermetic_apt_conf "$MACHINE/apt" "$MACHINE/root" "$MACHINE/root/var/lib/dpkg/status" amd64 \
        --force-script-chrootless >"$WORK/apt.conf"
    export APT_CONFIG=$WORK/apt.conf DPKG_ADMINDIR=$MACHINE/root/var/lib/dpkg
    restore_from "$TEMPLATE"
    apt-get update -qq >/dev/null
    apt-get install -qq -y mandb-trigger ldconfig-trigger >/dev/null
    engine_copy "$MACHINE/engine" "$WORK/tarnwick.log"
    fresh_lists "$MACHINE/apt"
    chmod -R a+rX "$MACHINE"
    rm -rf "$TEMPLATE"
    cp -a "$MACHINE" "$TEMPLATE"
}

# engine_copy DIR LOG: the whole engine tree in DIR, its modules sharing out
# NAMES, its log in LOG, the lists fresh for 600 minutes.
engine_copy() {
    local dir=$1 key i=0 n=${#NAMES[@]}
    local chunk=$(((n + ${#MODULE_KEYS[@]} - 1) / ${#MODULE_KEYS[@]}))
    mkdir -p "$dir"
    cp -R -- "$ENGINE_SOURCE/tarnwick.sh" "$ENGINE_SOURCE/modules" "$ENGINE_SOURCE/config" "$dir/"
    [[ ! -d $ENGINE_SOURCE/lib ]] || cp -R -- "$ENGINE_SOURCE/lib" "$dir/"
    printf 'log_file = %s\nlists_max_age = 600\n' "$2" >"$dir/config/tarnwick.conf"
    for key in "${MODULE_KEYS[@]}"; do
        printf 'define_module %s "Bench %s"%s\n' "$key" "$key" "$(printf ' %s' "${NAMES[@]:i:chunk}")" \
            >"$dir/modules/$key.sh"
        i=$((i + chunk))
    done
}

# fresh_lists APT_DIR: the lists count as refreshed (apt's success stamp), so
# that neither side refreshes them.
fresh_lists() {
    mkdir -p "$1/state/periodic"
    : >"$1/state/periodic/update-success-stamp"
}

# make_big SIZE: a machine of SIZE installed packages (a quarter with an
# update) in WORK/big-SIZE, where the catalogue names are installed too, and
# an engine copy in it.
make_big() {
    local dir=$WORK/big-$1
    mkdir "$dir"
    (
        big_world "$dir" "$1" $(($1 / 4)) "${NAMES[@]}" &&
            "${APT_INSTALL[@]}" "${NAMES[@]}" >"$dir/install.log" 2>&1
    ) || { echo "engine_run: the machine of $1 packages could not be made (see $dir/install.log)" >&2 && exit 1; }
    engine_copy "$dir/engine" "$dir/tarnwick.log"
    fresh_lists "$dir/apt"
    chmod -R a+rX "$dir"
}

restore_from() {
    rm -rf "$MACHINE"
    mkdir -p "$MACHINE"
    cp -a "$1/." "$MACHINE/"
}

# The module keys are the engine's own: one per module file.
MODULE_KEYS=()
for file in "$ENGINE_SOURCE"/modules/*.sh; do
    [[ ${file##*/} == common.sh ]] || MODULE_KEYS+=("$(basename -- "$file" .sh)")
done
((${#MODULE_KEYS[@]} > 0)) || { echo "engine_run: no module files in $ENGINE_SOURCE/modules" >&2; exit 1; }
APT_INSTALL=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1 APT_LISTCHANGES_FRONTEND=none
    apt-get install -y --no-remove -o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef
    -o Dpkg::Options::=--force-confold --)

# One sample runs in a bash of its own that prints the wall time of the
# command alone, then its children's CPU time (from `times`).
# shellcheck disable=SC2016 # the sample's own script
SAMPLE='
rc=0
start=$EPOCHREALTIME
"$@" >"$OUTPUT" 2>&1 </dev/null || rc=$?
end=$EPOCHREALTIME
echo "${start/./} ${end/./} $rc"
times'

declare -A WALL=() CPU=() FAILED=()

# sample KEY COMMAND...: one timed run; appends to WALL[KEY] and CPU[KEY],
# and notes a failed run in FAILED[KEY] with the last line it printed.
sample() {
    local key=$1 rc
    shift
    OUTPUT=$WORK/sample.out bash -c "$SAMPLE" sample "$@" >"$WORK/sample"
    add_sample "$key" "$(<"$WORK/sample")" rc
    ((rc == 0)) || FAILED[$key]="status $rc: $(tail -n 1 "$WORK/sample.out" | cut -c 1-100)"
}


AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME=/nonexistent)

ENGINE_RUN=("$MACHINE/engine/tarnwick.sh" --modules "$(IFS=, && echo "${MODULE_KEYS[*]}")")
ENGINE_DRY=("$MACHINE/engine/tarnwick.sh" --dry-run --modules "$(IFS=, && echo "${MODULE_KEYS[*]}")")

build_repository
make_template
printf 'engine_run: %d catalogue names in %d modules, %d packages in the repository, %d runs each\n' \
    "${#NAMES[@]}" "${#MODULE_KEYS[@]}" "$(grep -c '^Package: ' "$REPO/Packages")" "$REPS"

# The real run: same end state on both sides, and the trigger runs counted.
restore_from "$TEMPLATE"
"${ENGINE_RUN[@]}" >"$WORK/engine.out" 2>&1 || { cat "$WORK/engine.out" >&2 && exit 1; }
dpkg-query -W >"$WORK/engine.state"
engine_triggers=$(grep -c ' trigproc ' "$MACHINE/apt/log/dpkg.log")
restore_from "$TEMPLATE"
"${APT_INSTALL[@]}" "${NAMES[@]}" >/dev/null 2>&1
dpkg-query -W >"$WORK/apt.state"
apt_triggers=$(grep -c ' trigproc ' "$MACHINE/apt/log/dpkg.log")
cmp -s "$WORK/engine.state" "$WORK/apt.state" ||
    { echo "engine_run: the engine and apt alone left different dpkg states" >&2 && exit 1; }
printf 'same dpkg-query -W output after both; trigger runs: engine %d, apt alone %d\n' "$engine_triggers" "$apt_triggers"

for ((i = 0; i < REPS; i++)); do
    order=(engine apt)
    ((i % 2 == 0)) || order=(apt engine)
    for side in "${order[@]}"; do
        restore_from "$TEMPLATE"
        if [[ $side == engine ]]; then
            sample "real engine" "${ENGINE_RUN[@]}"
        else
            sample "real apt" "${APT_INSTALL[@]}" "${NAMES[@]}"
        fi
    done
done

# Dry runs and the run with nothing to do start from the same machine.
restore_from "$TEMPLATE"
for ((i = 0; i < REPS; i++)); do
    sample "dry-user engine" "${AS_USER[@]}" "${ENGINE_DRY[@]}"
    sample "dry-user apt" "${AS_USER[@]}" apt-get -s install -- "${NAMES[@]}"
    sample "dry-root apt" apt-get -s install -- "${NAMES[@]}"
    sample "dry-root engine" "${ENGINE_DRY[@]}"
done
"${APT_INSTALL[@]}" "${NAMES[@]}" >/dev/null 2>&1
for ((i = 0; i < REPS; i++)); do
    sample "idle engine" "${ENGINE_RUN[@]}"
    sample "idle apt" "${APT_INSTALL[@]}" "${NAMES[@]}"
done
ROWS=("real:real run" "dry-user:dry run, ordinary user" "dry-root:dry run, root" "idle:nothing to do")
for size in "${SIZES[@]}"; do
    make_big "$size"
    big=$WORK/big-$size
    on_big=(env APT_CONFIG="$big/apt.conf" DPKG_ADMINDIR="$big/root/var/lib/dpkg")
    for ((i = 0; i < REPS; i++)); do
        sample "idle-$size engine" "${on_big[@]}" "$big/engine/tarnwick.sh" --modules "${ENGINE_RUN[2]}"
        sample "idle-$size apt" "${on_big[@]}" "${APT_INSTALL[@]}" "${NAMES[@]}"
    done
    ROWS+=("idle-$size:nothing to do, $size installed")
done

printf 'medians; CPU is user + system of every process of the run\n'
printf '  %-34s %11s %11s %11s %11s %7s %7s\n' "" "engine wall" "apt wall" "engine CPU" "apt CPU" "wall x" "CPU x"
for row in "${ROWS[@]}"; do
    key=${row%%:*}
    # shellcheck disable=SC2086 # the samples, blank-separated
    {
        ew=$(median ${WALL[$key engine]}) aw=$(median ${WALL[$key apt]})
        ec=$(median ${CPU[$key engine]}) ac=$(median ${CPU[$key apt]})
    }
    wx=$(ratio "$ew" "$aw") cx=$(ratio "$ec" "$ac") note=""
    case $key in
        real) note="goal: CPU within 1.02x, $( ((10#${cx/./} <= 102)) && echo met || echo missed)" ;;
        idle*) note="goal: within 1.5x, $( ((10#${wx/./} <= 150 && 10#${cx/./} <= 150)) && echo met || echo missed)" ;;
    esac
    [[ -z ${FAILED[$key engine]-} ]] || note="ENGINE FAILED (${FAILED[$key engine]})"
    [[ -z ${FAILED[$key apt]-} ]] || note+=" APT FAILED (${FAILED[$key apt]})"
    printf '  %-34s %8s ms %8s ms %8s ms %8s ms %6sx %6sx  %s\n' "${row#*:}" "$(ms "$ew")" "$(ms "$aw")" \
        "$(ms "$ec")" "$(ms "$ac")" "$wx" "$cx" "$note"
done
