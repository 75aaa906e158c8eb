#!/usr/bin/env bash
# Builds the Debian package with dev/package.sh, checks it (control fields,
# payload, lintian, desktop entry, AppStream metadata), lays the tree out under
# another prefix, installs the package with apt, starts the installed console
# on the X display with scratch home directories and checks what it leaves
# there, then purges the package and whatever its installation brought in.
#
# Usage: test_package.sh SOURCE_DIR BUILD_DIR
# Needs root and apt (exits 77 when not root). Without DISPLAY it runs itself
# under xvfb-run.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "test_package.sh installs and purges a package: run it as root (skipped)" >&2
  exit 77
fi
# One run at a time on a machine: the runs share the system's packages and the
# package build directory.
exec 9>/run/lock/tarnwick-package-test.lock
flock -w 1500 9 || { echo "Another package test holds /run/lock/tarnwick-package-test.lock" >&2; exit 1; }
status=$(dpkg-query -W -f='${db:Status-Status} ${Version}' tarnwick 2>/dev/null || true)
if [ -n "$status" ] && [ "${status%% *}" != not-installed ]; then
  echo "tarnwick is already on this machine (${status}). This test installs and purges" >&2
  echo "the package itself and will not touch an existing installation:" >&2
  echo "remove it first with 'apt-get purge tarnwick'." >&2
  exit 1
fi
for path in /usr/bin/tarnwick /usr/share/tarnwick; do
  if [ -e "$path" ]; then
    echo "$path exists though no tarnwick package is installed; installing and purging" >&2
    echo "the package would remove it, so this test will not run: move it away first." >&2
    exit 1
  fi
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "No project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
shipped=/usr/share/tarnwick/Tarnwick_Engine
tmp=$(mktemp -d /tmp/tarnwick-package.XXXXXX)
installed_by_us=0
aside=""
console_pid=""
tracer_pid=""
before="$tmp/packages-before"

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"

fatal() {
  echo "FATAL: $*" >&2
  exit 1
}

apt_quiet() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$tmp/apt.log" 2>&1 ||
    { tail -n 30 "$tmp/apt.log" >&2; return 1; }
}

# Every package dpkg knows, with its version and state.
package_states() {
  dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' | grep -v ' not-installed$' | sort
}

stop_console() {
  if [ -n "$console_pid" ]; then kill -TERM "$console_pid" 2>/dev/null || true; fi
  if [ -n "$tracer_pid" ]; then wait "$tracer_pid" 2>/dev/null || true; fi
  console_pid=""
  tracer_pid=""
}

# Leaves the machine as it was: no console running, the shipped engine back in
# place for dpkg, the package purged with every package its installation added.
restore_machine() {
  stop_console
  if [ -n "$aside" ] && [ -d "$aside" ]; then mv "$aside" "$shipped"; fi
  aside=""
  if [ "$installed_by_us" -eq 1 ]; then
    if package_states | grep -q '^tarnwick '; then apt_quiet purge tarnwick || return 1; fi
    local added
    added=$(comm -13 <(cut -d' ' -f1 "$before") <(package_states | cut -d' ' -f1) | tr '\n' ' ')
    if [ -n "${added// /}" ]; then
      # sudo refuses to go without this; it was not here before the test.
      # shellcheck disable=SC2086 # one word per package name
      SUDO_FORCE_REMOVE=yes apt_quiet purge $added || return 1
    fi
    installed_by_us=0
  fi
}

on_exit() {
  local rc=$?
  restore_machine || echo "Could not restore the machine; see $tmp/apt.log" >&2
  if [ "$rc" -eq 0 ]; then rm -rf "$tmp"; else echo "Work files kept in $tmp" >&2; fi
  exit "$rc"
}
trap on_exit EXIT
trap 'exit 130' INT TERM

wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Starts a console program with the given HOME under strace, which records
# every program it starts and every socket it connects, with exit statuses.
start_console() {
  local program=$1 home=$2 log=$3
  HOME=$home strace -f -q --seccomp-bpf -e trace=execve,connect -o "$log" "$program" \
    >"$log.stdout" 2>"$log.stderr" &
  tracer_pid=$!
  wait_until 20 grep -qs "execve(\"$program\"" "$log" ||
    fatal "$program did not start under strace: $(cat "$log.stderr")"
  console_pid=$(awk 'NR == 1 { print $1 }' "$log")
}

# Status runs recorded in a trace: the engine's tarnwick.sh started with
# --machine-status. Prints the pids.
status_run_pids() {
  local engine=$1 log=$2
  grep -F "execve(\"$engine/tarnwick.sh\"" "$log" | grep -F '"--machine-status"' | awk '{ print $1 }'
}

status_run_finished() {
  local engine=$1 log=$2 pid
  pid=$(status_run_pids "$engine" "$log" | head -n 1)
  [ -n "$pid" ] && grep -q "^$pid  *+++ exited with" "$log"
}

status_run_exit() {
  local engine=$1 log=$2 pid
  pid=$(status_run_pids "$engine" "$log" | head -n 1)
  sed -n "s/^$pid  *+++ exited with \([0-9]*\) +++$/\1/p" "$log"
}

same_tree() {
  diff -r "$1" "$2" >"$tmp/diff.out" 2>&1 || { cat "$tmp/diff.out"; return 1; }
}

sh_files_all_0755() {
  local bad
  bad=$(find "$1" -type f -name '*.sh' ! -perm 0755)
  [ -z "$bad" ] || { echo "not 0755: $bad"; return 1; }
  [ -n "$(find "$1" -type f -name '*.sh')" ]
}

# The names in a directory, hidden ones included, sorted, on one line.
entries() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' '
}

file_list() {
  (cd "$1" && find . -mindepth 1 ! -type d -printf '%P\n' | sort)
}

# A PNG file whose header gives the width and height SIZE.
png_size_is() {
  local file=$1 size=$2
  [ "$(od -An -tx1 -N8 "$file" | tr -d ' ')" = 89504e470d0a1a0a ] &&
    [ "$(od -An --endian=big -tu4 -j16 -N8 "$file" | xargs)" = "$size $size" ]
}

field() { dpkg-deb -f "$deb" "$1"; }
depends_on() { [[ ", $depends," == *", $1 "* || ", $depends," == *", $1,"* ]]; }
contains() { [[ $1 == *"$2"* ]]; }
equals() { [ "$1" = "$2" ]; }
desktop_key() { sed -n "s/^$2=//p" "$1"; }

# --- Tools the checks use -----------------------------------------------------
echo "# tools"
apt_quiet update
needed=()
for p in lintian desktop-file-utils appstream strace x11-utils file; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || needed+=("$p")
done
if [ "${#needed[@]}" -gt 0 ]; then apt_quiet install --no-install-recommends "${needed[@]}"; fi

# --- Build ----------------------------------------------------------------------
echo "# building the package"
deb=$("$src/dev/package.sh" "$build/package" 2>"$tmp/package.log" | tail -n 1) ||
  { tail -n 40 "$tmp/package.log" >&2; fatal "dev/package.sh failed"; }
check "the package file is tarnwick_${version}_${arch}.deb" \
  equals "$(basename "$deb")" "tarnwick_${version}_${arch}.deb"

# --- The package as a file ------------------------------------------------------
echo "# control fields"
check "Package, Version, Architecture and Section" \
  equals "$(field Package) $(field Version) $(field Architecture) $(field Section)" \
  "tarnwick $version $arch admin"
depends=$(field Depends)
for d in libtk8.6 libtcl8.6 libattr1 libstdc++6 bash sudo apt; do
  check "Depends names $d" depends_on "$d"
done
check "a terminal emulator is recommended" contains "$(field Recommends)" x-terminal-emulator
check "the description has a synopsis and an extended part" \
  test "$(field Description | wc -l)" -ge 5

echo "# payload"
payload="$tmp/payload"
dpkg-deb -x "$deb" "$payload"
mkdir "$tmp/engine-source"
(cd "$src" && cp -a tarnwick.sh modules config "$tmp/engine-source/")
find "$tmp/engine-source" \( -name '.*' -o -name '*~' \) -exec rm -rf {} +
check "Tarnwick_Engine is the project's engine: tarnwick.sh, modules/, config/ and nothing else" \
  same_tree "$tmp/engine-source" "$payload$shipped"
check "the shipped tarnwick.sh is executable" test -x "$payload$shipped/tarnwick.sh"
check "the program is usr/bin/tarnwick" test -x "$payload/usr/bin/tarnwick"
check "manual page, copyright and changelog" test -s "$payload/usr/share/man/man1/tarnwick.1.gz" \
  -a -s "$payload/usr/share/doc/tarnwick/copyright" -a -s "$payload/usr/share/doc/tarnwick/changelog.gz"
check "lintian reports no error" lintian --fail-on error --info "$deb"

desktop=$(find "$payload/usr/share/applications" -name '*.desktop')
metainfo=$(find "$payload/usr/share/metainfo" -name '*.metainfo.xml')
check "one desktop entry" test "$(wc -w <<<"$desktop")" -eq 1
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "the desktop entry starts tarnwick" equals "$(desktop_key "$desktop" Exec)" tarnwick
check "appstreamcli validate accepts the metainfo" appstreamcli validate --no-net "$metainfo"
check "the metainfo names release $version" grep -q "<release version=\"$version\"" "$metainfo"
check "the changelog's latest entry is $version" \
  equals "$(zcat "$payload/usr/share/doc/tarnwick/changelog.gz" | head -n 1 | cut -d' ' -f1-2)" "tarnwick ($version)"
check "the metainfo launches the desktop entry" \
  grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo"
icon=$(desktop_key "$desktop" Icon)
hicolor="$payload/usr/share/icons/hicolor"
check "a scalable icon named as the desktop entry says" test -s "$hicolor/scalable/apps/$icon.svg"
for size in 16 22 24 32 48 64 128 256; do
  check "a ${size}x$size PNG icon of that size" png_size_is "$hicolor/${size}x$size/apps/$icon.png" "$size"
done

# --- The same tree under another prefix ---------------------------------------
echo "# relocated tree"
prefix="$tmp/elsewhere/opt/tarnwick"
cmake --install "$build/package" --prefix "$prefix" >"$tmp/install.log"
check "cmake --install lays out the files of the package under any prefix" \
  equals "$(file_list "$prefix")" "$(file_list "$payload/usr")"
home="$tmp/home-relocated"
mkdir "$home"
start_console "$prefix/bin/tarnwick" "$home" "$tmp/relocated.trace"
check "started from that tree it writes its first launcher in the home directory" \
  wait_until 60 test -s "$home/.local/share/Tarnwick/$version/generated/run-tarnwick.sh"
stop_console
check "and deploys the engine of that tree" \
  same_tree "$prefix/share/tarnwick/Tarnwick_Engine" "$home/.local/share/Tarnwick/$version/engine"

# --- Installed with apt ---------------------------------------------------------
echo "# installing"
package_states >"$before"
installed_by_us=1
apt_quiet install "$deb" || fatal "apt-get install $deb failed"
check "dpkg knows tarnwick $version as installed" \
  equals "$(dpkg-query -W -f='${Version} ${db:Status-Status}' tarnwick)" "$version installed"
check "the installed files match the package" dpkg --verify tarnwick

echo "# first start"
home="$tmp/home"
mkdir "$home"
base="$home/.local/share/Tarnwick/$version"
engine="$base/engine"
trace="$tmp/first.trace"
start_console /usr/bin/tarnwick "$home" "$trace"
wait_until 60 test -s "$base/generated/run-tarnwick.sh" || true
wait_until 120 status_run_finished "$engine" "$trace" || true
window=$(xwininfo -root -tree | grep -F "\"Tarnwick $version | Environment Builder\"" || true)
stop_console
check "the window opens with class Tarnwick, the desktop entry's StartupWMClass" \
  contains "$window" "(\"tarnwick\" \"$(desktop_key "$desktop" StartupWMClass)\")"
check "the runtime base holds engine and generated" \
  equals "$(entries "$base")" "engine generated"
check "engine is a full copy of the shipped tree" same_tree "$shipped" "$engine"
check "every .sh file of the copy has mode 0755" sh_files_all_0755 "$engine"
check "generated holds only run-tarnwick.sh" equals "$(entries "$base/generated")" run-tarnwick.sh
check "run-tarnwick.sh is executable" test -x "$base/generated/run-tarnwick.sh"
check "run-tarnwick.sh names the deployed tarnwick.sh" \
  grep -qF "$engine/tarnwick.sh" "$base/generated/run-tarnwick.sh"
check "the status scan ran the deployed engine's tarnwick.sh --machine-status" \
  test -n "$(status_run_pids "$engine" "$trace")"
check "that status run finished with exit status 0" equals "$(status_run_exit "$engine" "$trace")" 0
check "no status run used the shipped engine in place" \
  test -z "$(grep -F "execve(\"$shipped" "$trace" || true)"
check "the console talked to the X server" grep -q "connect(" "$trace"

echo "# second start over an edited copy"
echo "# edited" >>"$engine/config/tarnwick.conf"
printf 'echo edited\n' >"$engine/modules/core.sh"
chmod 0600 "$engine/modules/core.sh"
mkdir "$engine/local"
printf 'kept\n' >"$engine/local/notes.txt"
printf 'echo mine\n' >"$engine/modules/mine.sh"
chmod 0600 "$engine/modules/mine.sh"
start_console /usr/bin/tarnwick "$home" "$tmp/second.trace"
wait_until 120 status_run_finished "$engine" "$tmp/second.trace" || true
stop_console
for f in config/tarnwick.conf modules/core.sh; do
  check "$f gets its shipped content and time back" \
    test "$(cmp "$shipped/$f" "$engine/$f" && stat -c %Y "$engine/$f")" = "$(stat -c %Y "$shipped/$f")"
done
check "the edited core.sh is 0755 again" equals "$(stat -c %a "$engine/modules/core.sh")" 755
check "an added file is kept as it was" equals "$(cat "$engine/local/notes.txt")" kept
check "an added .sh file is kept and made 0755" \
  equals "$(cat "$engine/modules/mine.sh") $(stat -c %a "$engine/modules/mine.sh")" "echo mine 755"

echo "# shipped engine missing"
aside="$shipped.aside.$$"
mv "$shipped" "$aside"
home="$tmp/home-missing"
mkdir "$home"
rc=0
HOME=$home timeout 60 strace -f -q --seccomp-bpf -e trace=execve,connect -o "$tmp/missing.trace" \
  /usr/bin/tarnwick >"$tmp/missing.stdout" 2>"$tmp/missing.stderr" || rc=$?
mv "$aside" "$shipped"
aside=""
check "start-up fails with a non-zero status on its own" test "$rc" -ne 0 -a "$rc" -ne 124
check "and says so on standard error" \
  equals "$(cat "$tmp/missing.stderr")" "Embedded Tarnwick engine is missing: $shipped"
check "no window: the program never connected to the X server" \
  test -z "$(grep "connect(" "$tmp/missing.trace" || true)"
check "the runtime base exists, with neither engine nor generated" \
  equals "$(entries "$home/.local/share/Tarnwick/$version")" ""

# --- Removal ----------------------------------------------------------------------
echo "# purging"
restore_machine
check "the package is gone" test ! -e /usr/bin/tarnwick -a ! -e /usr/share/tarnwick
check "the installed packages are those of before" equals "$(package_states)" "$(cat "$before")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
