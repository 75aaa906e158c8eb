#!/usr/bin/env bats
# dev/ctest.sh: after the real ctest has run a small CMake project, the
# command's own output gives each skipped test's reason (from what the test
# printed, or from a bats file's "# skip" lines) and names every failure.

bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert

CTEST_SH=$BATS_TEST_DIRNAME/../../dev/ctest.sh

# project DIR [NAME SKIP_CODE COMMAND]...: a CMake project in DIR whose tests
# run the shell COMMANDs (a SKIP_CODE, when not empty, is the status that
# ctest reports as skipped), configured in DIR/build.
project() {
    local dir=$1 name code command
    shift
    mkdir -p "$dir"
    {
        printf 'cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nenable_testing()\n'
        while (($# >= 3)); do
            name=$1 code=$2 command=$3
            shift 3
            printf 'add_test(NAME %s COMMAND sh %s/%s.sh)\n' "$name" "$dir" "$name"
            printf '%s\n' "$command" >"$dir/$name.sh"
            [[ -z $code ]] || printf 'set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE %s)\n' "$name" "$code"
        done
    } >"$dir/CMakeLists.txt"
    cmake -S "$dir" -B "$dir/build" >/dev/null
}

setup_file() {
    local dir=$BATS_FILE_TMPDIR/mixed
    project "$dir" \
        needs_root 77 'echo "skipped: needs root, and sudo cannot give it here" >&2; exit 77' \
        silent_skip 77 'exit 77' \
        gtest_like 77 'printf "Running main() from gtest_main.cc\nNote: Google Test filter = A.b\n[ RUN      ] A.b\n/x/a_test.cpp:12: Skipped\ntests/ansible/run.sh runs this with its hosts\n[  SKIPPED ] A.b (1 ms)\n"; exit 77' \
        fails "" 'echo "the window did not map"; exit 1' \
        passes "" 'echo fine' \
        bats_like "" 'printf "1..3\nok 1 first\nok 2 a <b> & \"c\" # skip no <proc> & \"dev\"\nok 3 bare # skip\n"' \
        long_bats "" 'seq 2000 | sed "s/^/ok /; s/\$/ works/"; echo "ok 2001 the last # skip no /dev/fd in this root"'
    run "$CTEST_SH" "$dir/build"
    printf '%s\n' "$status" >"$BATS_FILE_TMPDIR/status"
    printf '%s\n' "$output" >"$BATS_FILE_TMPDIR/output"
}

@test "a test that ctest skipped shows what it printed as its reason, or that it printed none" {
    run cat "$BATS_FILE_TMPDIR/output"
    assert_line "  skipped needs_root: skipped: needs root, and sudo cannot give it here"
    assert_line "  skipped silent_skip: (it printed no reason)"
    assert_line "  skipped gtest_like: tests/ansible/run.sh runs this with its hosts"
    refute_line --partial "skipped passes"
}

@test "a bats file's skipped tests show their reasons, XML and past ctest's first KiB of output included" {
    run cat "$BATS_FILE_TMPDIR/output"
    assert_line '  skipped in bats_like: "a <b> & "c"": no <proc> & "dev"'
    assert_line '  skipped in bats_like: "bare": (no reason given)'
    assert_line '  skipped in long_bats: "the last": no /dev/fd in this root'
    refute_line --partial '"first"'
}

@test "the summary names every failure, counts the tests, and the status is ctest's" {
    run cat "$BATS_FILE_TMPDIR/status"
    assert_output 8
    run cat "$BATS_FILE_TMPDIR/output"
    assert_line "$BATS_FILE_TMPDIR/mixed/build: 7 tests, 1 failed, 3 skipped by ctest, 3 skipped inside a test file"
    assert_line "  FAILED fails"
    # the failing test's own output, from ctest --output-on-failure
    assert_line "the window did not map"
    [[ $(grep -c '^  FAILED ' "$BATS_FILE_TMPDIR/output") == 1 ]] || fail "more than one test named as failed"
}

@test "--summary prints the last run's summary again, with status 1 after a failure" {
    run --separate-stderr "$CTEST_SH" --summary "$BATS_FILE_TMPDIR/mixed/build"
    assert_failure 1
    assert_line --index 0 "$BATS_FILE_TMPDIR/mixed/build: 7 tests, 1 failed, 3 skipped by ctest, 3 skipped inside a test file"
    assert_line "  FAILED fails"
    assert_equal "${#lines[@]}" 8
}

@test "a run where everything passes ends with status 0 and names no failure" {
    project "$BATS_TEST_TMPDIR/good" one "" true two "" 'echo "ok 1 x # skip later"'
    run "$CTEST_SH" "$BATS_TEST_TMPDIR/good/build"
    assert_success
    assert_line "$BATS_TEST_TMPDIR/good/build: 2 tests, 0 failed, 0 skipped by ctest, 1 skipped inside a test file"
    refute_line --partial FAILED
}

@test "a build directory whose tests never ran is a failure, not an empty success" {
    project "$BATS_TEST_TMPDIR/unrun" one "" true
    run "$CTEST_SH" --summary "$BATS_TEST_TMPDIR/unrun/build"
    assert_failure 1
    assert_output "no test results in $BATS_TEST_TMPDIR/unrun/build/Testing/junit.xml: the tests did not run"
}
