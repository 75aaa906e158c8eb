#!/usr/bin/env bash
# Sets up, builds and runs every test: once in an ordinary build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what building
# and testing need first. Window tests run on a private X server.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=dev/owner.sh
. "$root/dev/owner.sh"
refuse_root_in_foreign_tree "$root" dev/test.sh

"$root/dev/deps.sh" build test package

# Tests that need root get it through sudo (tests/as_root.sh): sudo asks for
# the password here, once, and is kept from asking again while the suite runs.
# Without sudo those tests are reported as skipped.
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -v; then
    while sleep 60; do sudo -n -v 2>/dev/null || break; done &
    keep_sudo=$!
    trap 'kill "$keep_sudo" 2>/dev/null' EXIT
  else
    echo "dev/test.sh: without sudo, the tests that need root are skipped" >&2
  fi
fi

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
