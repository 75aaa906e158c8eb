#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are not installed yet,
# through apt-get: as root directly, otherwise with sudo. Prints nothing on
# standard output; apt's and dpkg's messages go to standard error.
#
# Usage: dev/deps.sh [--check] SET...
#   --check  installs nothing: prints the missing packages on standard output
#            and exits 1 when any is missing
#   build    compiling and running the console from the project tree
#   test     building and running the test suite (window tests, bats, the
#            package test in a throwaway Debian root, the fleet tests; the
#            fleet's SSH test starts an sshd of its own, so openssh-server
#            comes with its system service switched off, see below)
#   package  building the Debian package
#   run      what the console starts to run the commands it composes, as the
#            Debian package's dependencies bring it: sudo, and a terminal
#            emulator (xterm, unless one the console knows is on PATH)
set -Eeuo pipefail

declare -A sets=(
  # The compiler and libraries, and what makes Tk's fonts resolve: Tk asks
  # fontconfig for the families "sans-serif" and "monospace", and only a
  # monospace font installed makes TkFixedFont fixed-width.
  [build]="g++ cmake make pkg-config
           tcl8.6-dev tk8.6-dev tk8.6 libattr1-dev libacl1-dev libyaml-cpp-dev
           fontconfig fonts-dejavu-core"
  [test]="libgtest-dev libgmock-dev libx11-dev
          xvfb xauth xfonts-base x11-utils imagemagick xterm xdotool strace acl
          bats bats-assert bats-support shellcheck locales gawk
          lintian desktop-file-utils appstream
          debootstrap ansible openssh-server sudo:sudo"
  [package]="dpkg-dev file"
  # An entry PACKAGE:COMMAND|COMMAND... needs the package only while none of
  # the commands is on PATH: any of the four terminals the console tries will
  # do, and a sudo from another package too.
  [run]="sudo:sudo xterm:x-terminal-emulator|mate-terminal|gnome-terminal|xterm"
)

check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi
[ "$#" -gt 0 ] || { echo "usage: dev/deps.sh [--check] build|test|package|run..." >&2; exit 2; }
wanted=()
for set in "$@"; do
  [ -n "${sets[$set]+x}" ] || { echo "dev/deps.sh: no package set named '$set'" >&2; exit 2; }
  read -r -a names <<<"$(tr -s ' \n' ' ' <<<"${sets[$set]}")"
  wanted+=("${names[@]}")
done

installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

# Whether one of the commands of a list "NAME|NAME..." is on PATH.
any_command() {
  local name names
  IFS='|' read -r -a names <<<"$1"
  for name in "${names[@]}"; do
    command -v -- "$name" >/dev/null && return 0
  done
  return 1
}

missing=()
declare -A seen=()
for entry in "${wanted[@]}"; do
  p=${entry%%:*}
  if [ "$p" != "$entry" ]; then
    any_command "${entry#*:}" && continue
  else
    installed "$p" && continue
  fi
  [ -z "${seen[$p]+x}" ] || continue
  seen[$p]=1
  missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
if [ "$check_only" -eq 1 ]; then
  echo "${missing[*]}"
  exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  me=$(id -un)
  command -v sudo >/dev/null || {
    echo "dev/deps.sh: installing ${missing[*]} needs root, and sudo is not installed:" \
      "give $me sudo rights as root (apt-get install sudo && adduser $me sudo)," \
      "log in again, and run this again as $me" >&2
    exit 1
  }
  as_root=(sudo)
fi
# openssh-server is here for the tests, which start an sshd of their own on
# 127.0.0.1: installed by this script, it must not leave a system sshd
# listening on port 22. Debian's ssh service does not start while
# /etc/ssh/sshd_not_to_be_run exists (remove that file to have one).
if [ -n "${seen[openssh-server]+x}" ] && [ ! -e /etc/ssh/sshd_config ]; then
  echo "Switching off the ssh service that openssh-server would start (/etc/ssh/sshd_not_to_be_run)" >&2
  "${as_root[@]}" mkdir -p /etc/ssh
  "${as_root[@]}" touch /etc/ssh/sshd_not_to_be_run
fi
apt=(apt-get -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
echo "Installing: ${missing[*]}" >&2
"${as_root[@]}" "${apt[@]}" update -q >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" >&2
