#!/usr/bin/env bash
# Sets up, builds and opens the console from the project tree (source mode).
# Installs only what building and running need, and what the console starts
# to run the commands it composes: sudo, and xterm when no terminal emulator
# that the console knows is installed.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=dev/owner.sh
. "$root/dev/owner.sh"
refuse_root_in_foreign_tree "$root" dev/run.sh
"$root/dev/deps.sh" build run
TARNWICK_BUILD_TARGET=tarnwick "$root/dev/setup.sh" "$root/build" -DTARNWICK_TESTS=OFF
exec "$root/build/tarnwick"
