#!/usr/bin/env bash
# Makes DEST a fresh, throwaway Debian 12 root for tests that install packages
# or provision hosts: a copy of a debootstrap'd minbase root (with python3, so
# that Ansible can reach it through its chroot connection) that is built once
# per machine and cached. The cache is rebuilt when it is older than two weeks,
# so its package lists do not go stale.
#
# Usage: debian_root.sh DEST
# Environment: TARNWICK_ROOT_CACHE (default /var/cache/tarnwick-tests),
#              TARNWICK_DEBIAN_MIRROR (default: the host's first Debian mirror).
# Needs root. Prints nothing on standard output; progress goes to standard error.
set -Eeuo pipefail

dest=${1:?usage: debian_root.sh DEST}
cache_dir=${TARNWICK_ROOT_CACHE:-/var/cache/tarnwick-tests}
cached="$cache_dir/bookworm-minbase"
max_age_days=14

[ "$(id -u)" -eq 0 ] || { echo "debian_root.sh: needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian_root.sh: debootstrap is not installed" >&2; exit 1; }
[ ! -e "$dest" ] || { echo "debian_root.sh: $dest already exists" >&2; exit 1; }

host_mirror() {
  local m
  m=$(grep -rhoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
      grep -v security | head -n 1 | tr -d ' ')
  printf '%s\n' "${m:-http://deb.debian.org/debian}"
}

build_cache() {
  local mirror tmp
  mirror=${TARNWICK_DEBIAN_MIRROR:-$(host_mirror)}
  tmp="$cache_dir/building.$$"
  rm -rf -- "$tmp"
  echo "debian_root.sh: building a Debian 12 root from $mirror (once per machine)..." >&2
  # wget, which debootstrap runs, writes its messages to ./wget-log when its
  # standard input is a terminal whose foreground is another process group
  # (a test under ctest in the user's terminal): that would be a root-owned
  # file in the test's working directory, the user's build tree. Hence no
  # terminal on its input, and the cache as its working directory.
  if ! (cd -- "$cache_dir" &&
    debootstrap --variant=minbase --include=python3 bookworm "$tmp" "$mirror" \
      </dev/null >"$cache_dir/debootstrap.log" 2>&1); then
    tail -n 30 "$cache_dir/debootstrap.log" >&2
    rm -rf -- "$tmp"
    return 1
  fi
  printf 'deb %s bookworm main\n' "$mirror" >"$tmp/etc/apt/sources.list"
  chroot "$tmp" apt-get update -qq >>"$cache_dir/debootstrap.log" 2>&1
  chroot "$tmp" apt-get clean
  rm -rf -- "$cached"
  mv -- "$tmp" "$cached"
}

mkdir -p -- "$cache_dir"
exec 8>"$cache_dir/.lock"
flock -w 1800 8 || { echo "debian_root.sh: $cache_dir/.lock is held too long" >&2; exit 1; }
if [ ! -x "$cached/usr/bin/python3" ] || [ -n "$(find "$cached" -maxdepth 0 -mtime +"$max_age_days")" ]; then
  build_cache
fi
cp -a --reflink=auto -- "$cached" "$dest"
# The host's name servers of today, for apt in the copy.
if [ -f /etc/resolv.conf ]; then
  rm -f -- "$dest/etc/resolv.conf"
  cp -L -- /etc/resolv.conf "$dest/etc/resolv.conf"
fi
