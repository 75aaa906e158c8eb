#!/usr/bin/env bash
# Sets up, builds and opens the console from the project tree (source mode).
# Installs only what building and running need.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARNWICK_BUILD_TARGET=tarnwick "$root/dev/setup.sh" "$root/build" -DTARNWICK_TESTS=OFF
exec "$root/build/tarnwick"
