#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2030,SC2031 # bats: run sets $stderr; helpers read what run set
# The command line: --version, --help, and every kind of bad input, which must
# be refused before anything is changed.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

@test "--version prints the version alone; --help gives usage, exit statuses and the log" {
    run --separate-stderr "$ENGINE" --version
    assert_success
    assert_equal "$output" "2.0.4"

    run --separate-stderr "$ENGINE" --help
    assert_success
    assert_line --partial "Usage: tarnwick.sh --machine-status"
    assert_line --partial "[--dry-run] --packages NAME[,NAME...]"
    assert_line --partial "$FIX/log/tarnwick.log"
    assert_line --regexp "^  Network / Security +core,networking$"
    assert_line "  4  a real run without root"
    assert_equal "$stderr" ""
}

# refused STATUS MESSAGE ARGUMENT...: the engine must exit with STATUS, print
# nothing on stdout and "tarnwick: MESSAGE..." on stderr.
refused() {
    local expected=$1 message=$2
    shift 2
    run --separate-stderr "$ENGINE" "$@"
    [[ $status == "$expected" && -z $output && $stderr == "tarnwick: $message"* ]] ||
        fail "$(printf '%q ' "$@"): status $status, stdout '$output', stderr '$stderr'"
}

# Every case runs as root without --dry-run, so a mistake would show in the
# machine.
@test "bad input ends with a message on stderr and its own status, changing nothing" {
    local before
    before=$(snapshot)
    refused 2 "nothing to do"
    refused 2 "nothing to do" --dry-run
    refused 2 "unknown option: --bogus" --bogus
    refused 2 "unknown option: --modules=core" --modules=core
    refused 2 "--modules needs a comma-separated list" --modules
    refused 2 "--modules needs a comma-separated list" --modules ""
    refused 2 "--modules needs a comma-separated list" --modules --dry-run
    refused 2 "--packages needs a comma-separated list" --packages -o
    refused 2 "unknown option: --profile" --profile Minimal
    refused 2 "empty entry in the list core,,python" --modules core,,python
    refused 2 "empty entry in the list core," --modules core,
    refused 2 "--dry-run goes with" --machine-status --dry-run
    refused 2 "unknown option: extra" --machine-status extra
    refused 2 "--packages cannot be combined with --modules" --modules core --packages curl
    refused 2 "--modules cannot be combined with --modules" --modules core --modules python
    refused 3 "unknown module key: nosuch" --modules nosuch
    refused 3 "unknown module key: Core" --modules Core
    refused 3 "unknown module key: python\\]" --modules 'core,python]'
    refused 3 "not a valid Debian package name: Curl" --packages Curl
    refused 3 "not a valid Debian package name: c" --packages c
    refused 3 "not a valid Debian package name: curl=7.88.1-10" --packages curl=7.88.1-10
    refused 3 "not a valid Debian package name: curl/bookworm" --packages curl/bookworm
    refused 3 "not a valid Debian package name: curl:amd64" --packages curl:amd64
    refused 3 "not a valid Debian package name: \\?installed" --packages '?installed'
    refused 3 "not a valid Debian package name: cu.\\*" --packages 'cu.*'
    refused 3 "not a valid Debian package name: curl\\;rm" --packages 'curl;rm'
    refused 3 "not a valid Debian package name: \$'curl\\nwget'" --packages $'curl\nwget'
    refused 3 "package curl- is not covered by any module" --packages curl-
    refused 3 "package curl+ is not covered by any module" --packages curl+
    refused 3 "package zsh is not covered by any module" --packages wget,zsh
    assert_equal "$(snapshot)" "$before"
    [[ ! -e $FIX/log ]] || fail "a refused run wrote a log"
}
