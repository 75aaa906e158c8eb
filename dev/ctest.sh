#!/usr/bin/env bash
# Runs ctest in a build directory and then says, in this command's own
# output, why each skipped test was skipped and which tests failed. ctest
# itself prints a skipped test's name but never its output, and
# --output-on-failure shows failed tests only, so the reasons come from the
# run's JUnit file (BUILD_DIR/Testing/junit.xml): for a test that ctest
# skipped (SKIP_RETURN_CODE) its output, for a bats file that ran its
# "# skip" lines.
#
# Usage: dev/ctest.sh BUILD_DIR [CTEST_OPTION...]
#        dev/ctest.sh --summary BUILD_DIR   (the summary of the last run again)
# Exits with ctest's status, or 1 when the summary finds a failure that ctest
# did not report by its status.
set -Eeuo pipefail

summary_only=0
if [ "${1-}" = --summary ]; then
  summary_only=1
  shift
fi
build_dir=${1:?usage: dev/ctest.sh [--summary] BUILD_DIR [CTEST_OPTION...]}
[ ! -d "$build_dir" ] || build_dir=$(cd "$build_dir" && pwd)
shift
junit=$build_dir/Testing/junit.xml

# summary: the skipped tests with their reasons, then the failed tests, from
# the JUnit file; status 1 when a test failed or there are no results.
summary() {
  if [ ! -s "$junit" ]; then
    echo "no test results in $junit: the tests did not run"
    return 1
  fi
  LC_ALL=C awk -v build="$build_dir" '
    function attr(line, key,    rest) {
      rest = line
      if (!sub(".*[ \t]" key "=\"", "", rest)) return ""
      sub(/".*/, "", rest)
      return unescape(rest)
    }
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    # One line of a test output: a skip reason of a skipped test, or a bats
    # "ok N description # skip reason" line.
    function output_line(line,    text, reason) {
      line = unescape(line)
      if (status == "notrun") {
        # GoogleTest: its banners say nothing; its reason follows "Skipped".
        if (line ~ /^(Running main\(\) from |Note: Google Test filter|\[)/) return
        if (line ~ /: Skipped$/) { reasons[name] = ""; return }
        if (line ~ /[^ \t]/ && reasons[name] == "") reasons[name] = line
        else if (line ~ /[^ \t]/) reasons[name] = reasons[name] "\n      " line
        return
      }
      if (line ~ /^ok [0-9]+ .* # skip( |$)/) {
        text = line
        sub(/^ok [0-9]+ /, "", text)
        reason = text
        sub(/.* # skip ?/, "", reason)
        sub(/ # skip( .*)?$/, "", text)
        if (reason == "") reason = "(no reason given)"
        inner[++inner_count] = name ": \"" text "\": " reason
      }
    }
    /^[ \t]*<testcase / {
      name = attr($0, "name"); status = attr($0, "status")
      if (status == "notrun") { skipped[++skipped_count] = name; reasons[name] = "" }
      if (status == "fail") failed[++failed_count] = name
      tests++
      next
    }
    /<system-out>/ { in_output = 1; sub(/.*<system-out>/, "") }
    in_output {
      line = $0
      closing = sub(/<\/system-out>.*/, "", line)
      if (!(closing && line == "")) output_line(line)
      if (closing) in_output = 0
    }
    END {
      printf "%s: %d tests, %d failed, %d skipped by ctest, %d skipped inside a test file\n", \
        build, tests, failed_count, skipped_count, inner_count
      for (i = 1; i <= skipped_count; i++) {
        n = skipped[i]
        printf "  skipped %s: %s\n", n, (reasons[n] == "" ? "(it printed no reason)" : reasons[n])
      }
      for (i = 1; i <= inner_count; i++) printf "  skipped in %s\n", inner[i]
      for (i = 1; i <= failed_count; i++) printf "  FAILED %s\n", failed[i]
      exit failed_count > 0
    }' "$junit"
}

if [ "$summary_only" -eq 1 ]; then
  summary
  exit
fi

rm -f -- "$junit"
rc=0
# ctest keeps only the first KiB of a passing test's output unless told
# otherwise, and a bats file's skip lines come after its other tests.
ctest --test-dir "$build_dir" --output-on-failure --output-junit "$junit" \
  --test-output-size-passed 4194304 --test-output-size-failed 4194304 "$@" || rc=$?
echo
summary || [ "$rc" -ne 0 ] || rc=1
exit "$rc"
