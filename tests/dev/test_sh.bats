#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# dev/test.sh in a copy of dev/ whose setup.sh stands in for the project's
# build (a small CMake project per build directory, with tests that pass, fail
# and skip; a full build takes many minutes) and whose deps.sh installs
# nothing: the sanitizer suite runs after a failing ordinary one, the end
# names every failure of both and each skip reason, and the status says so.

bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert

SOURCE=$BATS_TEST_DIRNAME/../..

setup() {
    # in a directory of its own that an ordinary user can reach, unlike bats'
    BASE=$(mktemp -d /tmp/tarnwick-dev-test.XXXXXX)
    chmod 0755 "$BASE"
    TREE=$BASE/tree
    mkdir -p "$TREE/dev"
    cp "$SOURCE/dev/test.sh" "$SOURCE/dev/owner.sh" "$SOURCE/dev/ctest.sh" "$TREE/dev/"
    printf '#!/bin/sh\nexit 0\n' >"$TREE/dev/deps.sh"
    # setup.sh BUILD_DIR -DTARNWICK_TESTS=ON [-DTARNWICK_SANITIZE=ON]: fails
    # for the build directory named in FAIL_BUILD; otherwise a project whose
    # tests differ between the two builds.
    cat >"$TREE/dev/setup.sh" <<'SETUP'
#!/bin/sh
set -eu
dir=$1
[ "${FAIL_BUILD:-}" != "${dir##*/}" ] || { echo "compiler error in $dir" >&2; exit 2; }
src=$dir.src
mkdir -p "$src"
case " $* " in
*-DTARNWICK_SANITIZE=ON*)
  tests='add_test(NAME leak_check COMMAND sh -c "echo leaked 64 bytes; exit 1")
add_test(NAME sanitized_ok COMMAND true)' ;;
*)
  tests='add_test(NAME window_maps COMMAND sh -c "echo no window; exit 1")
add_test(NAME quoting COMMAND true)
add_test(NAME needs_root COMMAND sh -c "echo skipped: needs root >&2; exit 77")
set_tests_properties(needs_root PROPERTIES SKIP_RETURN_CODE 77)' ;;
esac
printf 'cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nenable_testing()\n%s\n' "$tests" >"$src/CMakeLists.txt"
cmake -S "$src" -B "$dir" >/dev/null
SETUP
    chmod +x "$TREE/dev/"*.sh
}

teardown() {
    rm -rf -- "$BASE"
}

@test "both suites run, and the end names the failures of both and the skip reasons, with status 1" {
    run --separate-stderr "$TREE/dev/test.sh"
    assert_failure 1
    assert_line "$TREE/build: 3 tests, 1 failed, 1 skipped by ctest, 0 skipped inside a test file"
    assert_line "$TREE/build-sanitize: 2 tests, 1 failed, 0 skipped by ctest, 0 skipped inside a test file"
    assert_line "  FAILED window_maps"
    assert_line "  FAILED leak_check"
    assert_line "  skipped needs_root: skipped: needs root"
    # the summary comes after both suites, the failed tests' output in them
    local summary
    summary=$(sed -n '/^=== dev\/test.sh: summary of both suites$/,$p' <<<"$output")
    [[ $summary == *"FAILED window_maps"*"FAILED leak_check"* ]] || fail "no summary of both suites at the end"
    [[ $output == *"no window"*"leaked 64 bytes"*"=== dev/test.sh: summary"* ]] ||
        fail "the failed tests' output does not come before the summary"
    [[ $stderr == *"FAILED: ordinary build ($TREE/build)"* && $stderr == *"FAILED: sanitizer build ($TREE/build-sanitize)"* ]] ||
        fail "the last words do not name both suites: $stderr"
}

@test "a build that fails to compile does not keep the other suite from running, nor shows old results" {
    run "$TREE/dev/test.sh"
    assert_line "  FAILED window_maps"
    FAIL_BUILD=build run --separate-stderr "$TREE/dev/test.sh"
    assert_failure 1
    assert_line "no test results in $TREE/build/Testing/junit.xml: the tests did not run"
    assert_line "  FAILED leak_check"
    refute_line "  FAILED window_maps"
    [[ $stderr == *"compiler error in $TREE/build"* && $stderr == *"building $TREE/build failed"* ]] ||
        fail "the build failure is not shown: $stderr"
}

@test "everything passing ends with status 0" {
    sed -i 's/exit 1")/exit 0")/' "$TREE/dev/setup.sh"
    run --separate-stderr "$TREE/dev/test.sh"
    assert_success
    assert_line "dev/test.sh: every test passed or was skipped for the reason shown"
    refute_line --partial FAILED
}

@test "run by its owner, dev/test.sh fails when the tests left a file of root's in the tree" {
    ((EUID == 0)) || skip "needs root, to give the tree to another user and leave a file of root's in it"
    sed -i 's/exit 1")/exit 0")/' "$TREE/dev/setup.sh"
    chown -R 65534:65534 "$TREE"
    mkdir -p "$TREE/build/tests"
    : >"$TREE/build/tests/wget-log"
    # HOME: cmake keeps a package registry there
    # setsid: no terminal, so that sudo -v as nobody cannot ask for a password
    run --separate-stderr setsid setpriv --reuid=65534 --regid=65534 --clear-groups -- \
        env HOME="$BASE" PATH="$PATH" "$TREE/dev/test.sh"
    assert_failure 1
    assert_line "files in the tree that do not belong to nobody (remove them with sudo rm -r):"
    assert_line "  $TREE/build/tests/wget-log"
    [[ $stderr == *"FAILED: files of another user in the tree"* ]] || fail "no failure named: $stderr"
}
