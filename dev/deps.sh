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
#            package test in a throwaway Debian root, the fleet tests)
#   package  building the Debian package
set -Eeuo pipefail

declare -A sets=(
  # The compiler and libraries, and what makes Tk's fonts resolve: Tk asks
  # fontconfig for the families "sans-serif" and "monospace", and only a
  # monospace font installed makes TkFixedFont fixed-width.
  [build]="g++ cmake make pkg-config
           tcl8.6-dev tk8.6-dev tk8.6 libattr1-dev libyaml-cpp-dev
           fontconfig fonts-dejavu-core"
  [test]="libgtest-dev libgmock-dev libx11-dev
          xvfb xauth xfonts-base x11-utils imagemagick xterm xdotool strace
          bats bats-assert bats-support shellcheck locales
          lintian desktop-file-utils appstream
          debootstrap ansible"
  [package]="dpkg-dev file"
)

check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi
[ "$#" -gt 0 ] || { echo "usage: dev/deps.sh [--check] build|test|package..." >&2; exit 2; }
wanted=()
for set in "$@"; do
  [ -n "${sets[$set]+x}" ] || { echo "dev/deps.sh: no package set named '$set'" >&2; exit 2; }
  read -r -a names <<<"$(tr -s ' \n' ' ' <<<"${sets[$set]}")"
  wanted+=("${names[@]}")
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -gt 0 ] || exit 0
if [ "$check_only" -eq 1 ]; then
  echo "${missing[*]}"
  exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "dev/deps.sh: installing ${missing[*]} needs root, and sudo is not installed: run this as root" >&2; exit 1; }
  as_root=(sudo)
fi
apt=(apt-get -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
echo "Installing: ${missing[*]}" >&2
"${as_root[@]}" "${apt[@]}" update -q >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" >&2
