# shellcheck shell=bash
# TAP-like checks for the shell tests: check WHAT COMMAND... runs the command
# and prints "ok - WHAT" or "not ok - WHAT", counting into passed and failed.
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "not ok - $what"
  fi
}
