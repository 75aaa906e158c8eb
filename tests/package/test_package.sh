#!/usr/bin/env bash
# Builds the Debian package with dev/package.sh, checks it (control fields,
# payload, lintian, desktop entry, AppStream metadata), lays the tree out under
# another prefix and starts it there, then installs the package with apt in a
# throwaway Debian 12 root (tests/lib/debian_root.sh), starts the installed
# console there as an ordinary user on this X display, checks what it leaves in
# the user's home, and purges the package again. The machine's own packages are
# never touched: the root and every mount in it go when the test ends, passed
# or failed.
#
# Usage: test_package.sh SOURCE_DIR BUILD_DIR
# Needs root (exits 77 when not root) and the packages of dev/deps.sh's build,
# test and package sets. Without DISPLAY it runs itself under xvfb-run.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "test_package.sh installs the package in a chroot: run it as root (skipped)" >&2
  exit 77
fi
if ! missing=$("$src/dev/deps.sh" --check build test package); then
  echo "test_package.sh needs packages that are not installed: $missing" >&2
  echo "('dev/deps.sh build test package' installs them)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
# The mounts of the throwaway root belong to a mount namespace of this test's
# own, where the system allows one: none of them can outlive the test, even
# when it is killed. (In a chroot, whose root is no mount point, it does not;
# the exit trap below undoes the mounts there.)
if [ -z "${TARNWICK_PACKAGE_TEST_NAMESPACE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  TARNWICK_PACKAGE_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
# One run at a time on a machine: the runs share the package build directory
# and the cache of downloaded packages.
exec 9>/run/lock/tarnwick-package-test.lock
flock -w 1500 9 || { echo "Another package test holds /run/lock/tarnwick-package-test.lock" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "No project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# Paths inside the throwaway root; "$droot$path" is the same file seen from here.
shipped=/usr/share/tarnwick/Tarnwick_Engine
tmp=$(mktemp -d /tmp/tarnwick-package.XXXXXX)
droot="$tmp/root"
archives="${TARNWICK_ROOT_CACHE:-/var/cache/tarnwick-tests}/archives"
console_pid=""
tracer_pid=""
user_env=()
user_ids=""
user_cmd=()

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"

fatal() {
  echo "FATAL: $*" >&2
  exit 1
}

# apt-get in the throwaway root. sudo comes with the package and goes with it,
# which its removal script refuses without SUDO_FORCE_REMOVE.
root_apt() {
  chroot "$droot" env DEBIAN_FRONTEND=noninteractive SUDO_FORCE_REMOVE=yes \
    apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$tmp/apt.log" 2>&1 ||
    { tail -n 30 "$tmp/apt.log" >&2; return 1; }
}

# Every package dpkg knows in the throwaway root, with its version and state.
package_states() {
  # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
  chroot "$droot" dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' |
    grep -v ' not-installed$' | sort
}

# Sets user_cmd to the command that runs COMMAND in the throwaway root as the
# ordinary user, with home HOME.
as_user() {
  local home=$1
  shift
  user_cmd=(chroot --userspec="$user_ids" "$droot" env -i HOME="$home" "${user_env[@]}" "$@")
}

stop_console() {
  if [ -n "$console_pid" ]; then kill -TERM "$console_pid" 2>/dev/null || true; fi
  if [ -n "$tracer_pid" ]; then wait "$tracer_pid" 2>/dev/null || true; fi
  console_pid=""
  tracer_pid=""
}

mounts_in_root() {
  findmnt -rn -o TARGET | awk -v r="$droot/" 'index($0, r) == 1' | sort -r
}

# Unmounts everything in the throwaway root, then removes it; leaves it in
# place (and fails) when anything stays mounted.
remove_root() {
  local m
  [ -d "$droot" ] || return 0
  while read -r m; do
    [ -z "$m" ] || umount "$m" || umount --lazy "$m" || true
  done < <(mounts_in_root)
  if [ -n "$(mounts_in_root)" ]; then
    echo "Still mounted in $droot: $(mounts_in_root | paste -sd' ')" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$droot"
}

on_exit() {
  local rc=$?
  stop_console
  remove_root || rc=1
  if [ "$rc" -eq 0 ]; then rm -rf -- "$tmp"; else echo "Work files kept in $tmp" >&2; fi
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

# Starts COMMAND, which runs the console PROGRAM, under strace, which records
# every program it starts and every socket it connects, with exit statuses.
start_console() {
  local program=$1 log=$2
  shift 2
  strace -f -q --seccomp-bpf -e trace=execve,connect -o "$log" "$@" >"$log.stdout" 2>"$log.stderr" &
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

# --- Build ----------------------------------------------------------------------
echo "# building the package"
deb=$("$src/dev/package.sh" "$build/package" 2>"$tmp/package.log") ||
  { tail -n 40 "$tmp/package.log" >&2; fatal "dev/package.sh failed"; }
check "the package file is tarnwick_${version}_${arch}.deb" \
  equals "$(basename "$deb")" "tarnwick_${version}_${arch}.deb"

# --- The package as a file ------------------------------------------------------
echo "# control fields"
check "Package, Version, Architecture and Section" \
  equals "$(field Package) $(field Version) $(field Architecture) $(field Section)" \
  "tarnwick $version $arch admin"
depends=$(field Depends)
for d in libtk8.6 libtcl8.6 libattr1 libacl1 libstdc++6 bash sudo apt; do
  check "Depends names $d" depends_on "$d"
done
check "a terminal emulator is recommended" contains "$(field Recommends)" x-terminal-emulator
check "the description has a synopsis and an extended part" \
  test "$(field Description | wc -l)" -ge 5

echo "# payload"
payload="$tmp/payload"
dpkg-deb -x "$deb" "$payload"
mkdir "$tmp/engine-source"
(cd "$src" && cp -a tarnwick.sh modules lib config "$tmp/engine-source/")
find "$tmp/engine-source" \( -name '.*' -o -name '*~' \) -exec rm -rf {} +
check "Tarnwick_Engine is the project's engine: tarnwick.sh, modules/, lib/, config/ and nothing else" \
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
start_console "$prefix/bin/tarnwick" "$tmp/relocated.trace" env HOME="$home" "$prefix/bin/tarnwick"
check "started from that tree it writes its first launcher in the home directory" \
  wait_until 60 test -s "$home/.local/share/Tarnwick/$version/generated/run-tarnwick.sh"
stop_console
check "and deploys the engine of that tree" \
  same_tree "$prefix/share/tarnwick/Tarnwick_Engine" "$home/.local/share/Tarnwick/$version/engine"

# --- Installed with apt in a throwaway root -----------------------------------
echo "# installing in a throwaway Debian root"
"$src/tests/lib/debian_root.sh" "$droot" 2>"$tmp/root.log" ||
  { tail -n 30 "$tmp/root.log" >&2; fatal "tests/lib/debian_root.sh failed"; }
mount -t proc proc "$droot/proc"
# Downloaded packages are kept between runs.
mkdir -p "$archives/partial"
mount --bind "$archives" "$droot/var/cache/apt/archives"
# This X display's socket, and its cookie when it has one.
display=${DISPLAY#*:}
socket=/tmp/.X11-unix/X${display%%.*}
[ -S "$socket" ] || fatal "DISPLAY=$DISPLAY has no local socket $socket to hand to the root"
mkdir -p "$droot/tmp/.X11-unix"
chmod 1777 "$droot/tmp/.X11-unix"
touch "$droot$socket"
mount --bind "$socket" "$droot$socket"
user_env=(PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY")
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
  install -m 0644 "$XAUTHORITY" "$droot/tmp/xauthority"
  user_env+=(XAUTHORITY=/tmp/xauthority)
fi

root_apt update || fatal "apt-get update failed in the root"
package_states >"$tmp/packages-before"
cp "$deb" "$droot/tmp/"
root_apt install "/tmp/$(basename "$deb")" || fatal "apt-get install $(basename "$deb") failed in the root"
# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
check "dpkg knows tarnwick $version as installed" \
  equals "$(chroot "$droot" dpkg-query -W -f='${Version} ${db:Status-Status}' tarnwick)" "$version installed"
check "the installed files match the package" chroot "$droot" dpkg --verify tarnwick

# An ordinary user of the root, who starts the console.
chroot "$droot" useradd --create-home --shell /bin/bash tester
user_ids="$(chroot "$droot" id -u tester):$(chroot "$droot" id -g tester)"

echo "# first start"
home=/home/tester
base="$home/.local/share/Tarnwick/$version"
engine="$base/engine"
trace="$tmp/first.trace"
as_user "$home" /usr/bin/tarnwick
start_console /usr/bin/tarnwick "$trace" "${user_cmd[@]}"
wait_until 60 test -s "$droot$base/generated/run-tarnwick.sh" || true
wait_until 120 status_run_finished "$engine" "$trace" || true
window=$(xwininfo -root -tree | grep -F "\"Tarnwick $version | Environment Builder\"" || true)
stop_console
check "the window opens with class Tarnwick, the desktop entry's StartupWMClass" \
  contains "$window" "(\"tarnwick\" \"$(desktop_key "$desktop" StartupWMClass)\")"
check "the runtime base holds engine and generated" \
  equals "$(entries "$droot$base")" "engine generated"
check "engine is a full copy of the shipped tree" same_tree "$droot$shipped" "$droot$engine"
check "the copy belongs to the user" \
  test -z "$(find "$droot$base" ! -user "${user_ids%:*}" | head -n 1)"
check "every .sh file of the copy has mode 0755" sh_files_all_0755 "$droot$engine"
check "generated holds only run-tarnwick.sh" equals "$(entries "$droot$base/generated")" run-tarnwick.sh
check "run-tarnwick.sh is executable" test -x "$droot$base/generated/run-tarnwick.sh"
check "run-tarnwick.sh names the deployed tarnwick.sh" \
  grep -qF "$engine/tarnwick.sh" "$droot$base/generated/run-tarnwick.sh"
check "the status scan ran the deployed engine's tarnwick.sh --machine-status" \
  test -n "$(status_run_pids "$engine" "$trace")"
check "that status run finished with exit status 0" equals "$(status_run_exit "$engine" "$trace")" 0
check "no status run used the shipped engine in place" \
  test -z "$(grep -F "execve(\"$shipped" "$trace" || true)"
check "the console talked to the X server" grep -q "connect(.*X11-unix" "$trace"

echo "# second start over an edited copy"
copy="$droot$engine"
echo "# edited" >>"$copy/config/tarnwick.conf"
printf 'echo edited\n' >"$copy/modules/core.sh"
chmod 0600 "$copy/modules/core.sh"
mkdir "$copy/local"
printf 'kept\n' >"$copy/local/notes.txt"
printf 'echo mine\n' >"$copy/modules/mine.sh"
chmod 0600 "$copy/modules/mine.sh"
chown -R "$user_ids" "$copy"
start_console /usr/bin/tarnwick "$tmp/second.trace" "${user_cmd[@]}"
wait_until 120 status_run_finished "$engine" "$tmp/second.trace" || true
stop_console
for f in config/tarnwick.conf modules/core.sh; do
  check "$f gets its shipped content and time back" \
    test "$(cmp "$droot$shipped/$f" "$copy/$f" && stat -c %Y "$copy/$f")" = "$(stat -c %Y "$droot$shipped/$f")"
done
check "the edited core.sh is 0755 again" equals "$(stat -c %a "$copy/modules/core.sh")" 755
check "an added file is kept as it was" equals "$(cat "$copy/local/notes.txt")" kept
check "an added .sh file is kept and made 0755" \
  equals "$(cat "$copy/modules/mine.sh") $(stat -c %a "$copy/modules/mine.sh")" "echo mine 755"

echo "# shipped engine missing"
mv "$droot$shipped" "$droot$shipped.aside"
other=/home/tester/other-home
install -d -o "${user_ids%:*}" -g "${user_ids#*:}" "$droot$other"
as_user "$other" /usr/bin/tarnwick
rc=0
timeout 60 strace -f -q --seccomp-bpf -e trace=execve,connect -o "$tmp/missing.trace" \
  "${user_cmd[@]}" >"$tmp/missing.stdout" 2>"$tmp/missing.stderr" || rc=$?
mv "$droot$shipped.aside" "$droot$shipped"
check "start-up fails with a non-zero status on its own" test "$rc" -ne 0 -a "$rc" -ne 124
check "and says so on standard error" \
  equals "$(cat "$tmp/missing.stderr")" "Embedded Tarnwick engine is missing: $shipped"
check "no window: the program never connected to the X server" \
  test -z "$(grep "connect(.*X11-unix" "$tmp/missing.trace" || true)"
check "the runtime base exists, with neither engine nor generated" \
  equals "$(entries "$droot$other/.local/share/Tarnwick/$version")" ""

# --- Removal ----------------------------------------------------------------------
echo "# purging"
root_apt purge --autoremove tarnwick || fatal "apt-get purge tarnwick failed in the root"
check "the package is gone" test ! -e "$droot/usr/bin/tarnwick" -a ! -e "$droot/usr/share/tarnwick"
check "the root's packages are those of before the installation" \
  equals "$(package_states)" "$(cat "$tmp/packages-before")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
