#!/usr/bin/env bash
# Builds the Debian package tarnwick_<version>_<arch>.deb on a fresh Debian 12
# machine: installs what building needs, builds the console with Debian's
# hardening flags and packs it with CPack. Prints the path of the package.
# Usage: dev/package.sh [BUILD_DIR]   (default: build-package in the project root)
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$root/build-package}

# CPack computes the library dependencies with dpkg-shlibdeps (dpkg-dev, which
# dev/setup.sh installs) and recognises binaries with file(1).
if ! command -v file >/dev/null; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends file
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

"$root/dev/setup.sh" "$build_dir" -DTARNWICK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/tarnwick_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "CPack did not write $deb" >&2; exit 1; }
echo "$deb"
