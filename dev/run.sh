#!/usr/bin/env bash
# Sets up, builds and opens the console from the project tree (source mode).
# Installs only what building and running need, and what the console starts
# to run the commands it composes: sudo, and xterm when no terminal emulator
# that the console knows is installed.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/dev/deps.sh" build run
TARNWICK_BUILD_TARGET=tarnwick "$root/dev/setup.sh" "$root/build" -DTARNWICK_TESTS=OFF
exec "$root/build/tarnwick"
