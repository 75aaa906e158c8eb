#!/usr/bin/env bash
# Installs the Debian packages that building needs (and those of the test
# suite when the build has tests on, as it has unless told otherwise), then
# configures and builds the given build directory.
# Usage: dev/setup.sh BUILD_DIR [extra cmake options...]
# Environment: TARNWICK_BUILD_TARGET builds that target alone (default: all).
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:?usage: dev/setup.sh BUILD_DIR [cmake options...]}
shift

# Tests are on unless this command line or the build directory's cache turns
# them off (the project's default is on).
tests=$(sed -n 's/^TARNWICK_TESTS:BOOL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
for arg in "$@"; do
  case $arg in -DTARNWICK_TESTS=* | -DTARNWICK_TESTS:BOOL=*) tests=${arg#*=} ;; esac
done
sets=(build)
case ${tests^^} in OFF | 0 | NO | FALSE | N) ;; *) sets+=(test) ;; esac
"$root/dev/deps.sh" "${sets[@]}"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${TARNWICK_BUILD_TARGET:-all}"
