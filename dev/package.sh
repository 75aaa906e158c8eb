#!/usr/bin/env bash
# Builds the Debian package tarnwick_<version>_<arch>.deb: installs what
# building it needs, builds the console with Debian's hardening flags and packs
# it with CPack (which computes the library dependencies with dpkg-shlibdeps
# and recognises binaries with file(1)). Prints the package's path and nothing
# else on standard output; everything else goes to standard error. Exits
# non-zero when any step fails.
# Usage: dev/package.sh [BUILD_DIR]   (default: build-package in the project root)
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$root/build-package}

{
  "$root/dev/deps.sh" build package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  "$root/dev/setup.sh" "$build_dir" -DTARNWICK_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir"
} >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/tarnwick_${version}_$(dpkg --print-architecture).deb"
if [ -z "$version" ] || [ ! -f "$deb" ]; then
  echo "dev/package.sh: CPack did not write $deb" >&2
  exit 1
fi
echo "$deb"
