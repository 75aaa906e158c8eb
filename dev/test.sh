#!/usr/bin/env bash
# Sets up, builds and runs every test: once in an ordinary build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what building
# and testing need first. Window tests run on a private X server.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/dev/deps.sh" build test package

run_suite() {
  local dir=$1
  shift
  "$root/dev/setup.sh" "$dir" -DTARNWICK_TESTS=ON "$@"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

run_suite "$root/build"
# Full, deep malloc stacks: tests/lsan.supp names a frame of Tk's that the
# fast unwinder cannot reach through fontconfig, and that lies more than the
# default 30 frames down when fontconfig loads its nested configuration.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=100 \
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DTARNWICK_SANITIZE=ON
