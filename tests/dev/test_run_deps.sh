#!/usr/bin/env bash
# dev/deps.sh's run set on a fresh Debian 12 root (tests/lib/debian_root.sh),
# which has neither sudo nor a terminal emulator, as a new machine has not:
# --check names what is missing, a terminal that the console knows stands in
# for xterm, and installing the set brings sudo and xterm. Runs as root in a
# throwaway copy of the root; the machine's own packages are never touched.
#
# Usage: test_run_deps.sh SOURCE_DIR
# Needs root and debootstrap (exits 77 without them).
set -Eeuo pipefail

src=$(cd "$1" && pwd)

if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null; then
  echo "test_run_deps.sh installs packages in a chroot: run it as root with debootstrap installed (skipped)" >&2
  exit 77
fi
# The root's /proc belongs to a mount namespace of this test's own, where the
# system allows one, so that it cannot outlive the test.
if [ -z "${TARNWICK_DEPS_TEST_NAMESPACE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  TARNWICK_DEPS_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

tmp=$(mktemp -d /tmp/tarnwick-deps.XXXXXX)
droot="$tmp/root"

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"

on_exit() {
  local rc=$?
  if mountpoint -q "$droot/proc"; then umount "$droot/proc" || umount --lazy "$droot/proc" || rc=1; fi
  if [ "$rc" -eq 0 ]; then
    rm -rf --one-file-system -- "$tmp"
  else
    echo "Work files kept in $tmp" >&2
  fi
  exit "$rc"
}
trap on_exit EXIT
trap 'exit 130' INT TERM

"$src/tests/lib/debian_root.sh" "$droot" 2>"$tmp/root.log" ||
  { tail -n 30 "$tmp/root.log" >&2; echo "FATAL: tests/lib/debian_root.sh failed" >&2; exit 1; }
mount -t proc proc "$droot/proc"
install -m 0755 "$src/dev/deps.sh" "$droot/tmp/deps.sh"

# Runs a command in the root as root, with a login's PATH and nothing else of
# this environment.
in_root() {
  chroot "$droot" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# Sets out and rc to what "deps.sh --check run" prints and its exit status.
check_run_set() {
  rc=0
  out=$(in_root /tmp/deps.sh --check run) || rc=$?
}

equals() { [ "$1" = "$2" ]; }
# shellcheck disable=SC2016 # the root's shell expands it
no_command() { ! in_root sh -c 'command -v "$1"' sh "$1" >/dev/null; }

echo "# a fresh root"
for c in sudo x-terminal-emulator mate-terminal gnome-terminal xterm; do
  check "the root has no $c" no_command "$c"
done
check_run_set
check "--check names sudo and xterm, and fails" equals "$rc $out" "1 sudo xterm"

echo "# a terminal that the console knows is on PATH"
printf '#!/bin/sh\n' >"$droot/usr/local/bin/mate-terminal"
chmod 0755 "$droot/usr/local/bin/mate-terminal"
check_run_set
check "--check names sudo alone" equals "$rc $out" "1 sudo"
rm -- "$droot/usr/local/bin/mate-terminal"

echo "# installing the run set"
installs() { in_root /tmp/deps.sh run 2>"$tmp/install.log" || { tail -n 30 "$tmp/install.log"; return 1; }; }
check "deps.sh run succeeds" installs
# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
check "sudo and xterm are installed packages" equals \
  "$(in_root dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' sudo xterm)" \
  "$(printf 'sudo installed\nxterm installed')"
terminal=$(in_root readlink -f /usr/bin/x-terminal-emulator || true)
check "the console's first terminal, x-terminal-emulator, is now one of xterm's" equals \
  "$(in_root dpkg -S "$terminal" 2>/dev/null | cut -d: -f1)" xterm
check_run_set
check "--check then names nothing and succeeds" equals "$rc $out" "0 "

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
