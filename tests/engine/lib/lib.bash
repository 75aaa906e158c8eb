# shellcheck shell=bash
# For the tests of one library file alone: bats' helpers, and the library
# that every other one uses (output and the exit statuses).

bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert

# shellcheck disable=SC2034 # for the tests
LIB_DIR=$(cd "$(dirname -- "${BASH_SOURCE[0]}")/../../../lib" && pwd)
load ../../../lib/wait.sh
load ../../../lib/output.sh

# failing_standin DIR PROGRAM STATUS: a PROGRAM in DIR that says so on
# standard error and exits with STATUS; DIR goes first on PATH.
failing_standin() {
    mkdir -p "$1"
    printf '#!/bin/sh\necho "%s: failing stand-in" >&2\nexit %s\n' "$2" "$3" >"$1/$2"
    chmod +x "$1/$2"
    PATH=$1:$PATH
}
