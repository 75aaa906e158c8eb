#!/usr/bin/env bash
# Sets up, builds and runs every test: once in an ordinary build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what building
# and testing need first. Window tests run on a private X server. The second
# suite runs even when the first fails; the end says why each skipped test was
# skipped and names every failure of both, and the status is non-zero when
# there was one, or when the tests left a file of another user in the tree.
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

# run_suite DIR [CMAKE_OPTION...]: builds DIR and runs its tests; the status
# says whether everything built and passed.
run_suite() {
  local dir=$1
  shift
  # No summary of an earlier run's results when this one builds nothing.
  rm -f -- "$dir/Testing/junit.xml"
  if ! "$root/dev/setup.sh" "$dir" -DTARNWICK_TESTS=ON "$@"; then
    echo "dev/test.sh: building $dir failed" >&2
    return 1
  fi
  xvfb-run -a -s "-screen 0 1280x1024x24" "$root/dev/ctest.sh" "$dir" -j "$(nproc)"
}

failures=()
run_suite "$root/build" || failures+=("ordinary build ($root/build)")
# Full, deep malloc stacks: tests/lsan.supp names a frame of Tk's that the
# fast unwinder cannot reach through fontconfig, and that lies more than the
# default 30 frames down when fontconfig loads its nested configuration.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=100 \
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DTARNWICK_SANITIZE=ON ||
  failures+=("sanitizer build ($root/build-sanitize)")

echo
echo "=== dev/test.sh: summary of both suites"
for dir in "$root/build" "$root/build-sanitize"; do
  "$root/dev/ctest.sh" --summary "$dir" || true
done
# Tests that run as root must leave nothing of root's in the user's tree.
if [ "$(id -u)" -ne 0 ]; then
  others=$(mktemp)
  files_of_others "$root" >"$others" ||
    failures+=("looking through the tree for files of other users (find failed)")
  if [ -s "$others" ]; then
    echo "files in the tree that do not belong to $(id -un) (remove them with sudo rm -r):"
    head -n 20 -- "$others" | sed 's/^/  /'
    echo "  ($(wc -l <"$others") in all)"
    failures+=("files of another user in the tree")
  fi
  rm -f -- "$others"
fi
if [ "${#failures[@]}" -gt 0 ]; then
  printf 'dev/test.sh: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "dev/test.sh: every test passed or was skipped for the reason shown"
