#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# any is missing, then configures and builds the given build directory.
# Usage: dev/setup.sh BUILD_DIR [extra cmake options...]
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$1
shift

packages=(
  g++ cmake make pkg-config
  tcl8.6-dev tk8.6-dev tk8.6 libattr1-dev
  libgtest-dev libgmock-dev
  xvfb xauth xfonts-base fonts-dejavu-core fontconfig x11-utils imagemagick
  bats bats-assert bats-support shellcheck
  dpkg-dev apt-utils util-linux file
  lintian desktop-file-utils appstream strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
