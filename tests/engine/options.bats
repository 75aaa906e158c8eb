#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2030,SC2031 # bats: run sets $stderr; helpers read what run set
# The command line: --version, --help, and every kind of bad input, which must
# be refused before anything is changed.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

@test "--version prints the version alone; --help gives usage, the report's states, exit statuses and the log" {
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
    local state
    for state in CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE HELD PHASED BROKEN; do
        assert_line --regexp "^ {22}$state +[a-z]"
    done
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
    refused 2 "--help goes alone, without other options" --help --dry-run
    refused 2 "--help goes alone" --machine-status --help
    refused 2 "--version goes alone" --version --help
    refused 2 "--version goes alone" --modules core --version
    refused 2 "--list-modules goes alone" --list-modules --list-profiles
    refused 2 "--list-profiles goes alone" --dry-run --list-profiles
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

# The console compares its own catalogue with these two listings.
@test "--list-modules and --list-profiles print the catalogue and the profiles, TAB-separated" {
    run --separate-stderr as_nobody "$ENGINE" --list-modules
    assert_success
    assert_equal "${#lines[@]}" 11
    assert_line --index 0 "core	Core Tools"
    assert_line --index 1 "development	Development Toolchain"
    assert_line --index 10 "desktop	Test desktop"

    run --separate-stderr as_nobody "$ENGINE" --list-profiles
    assert_success
    assert_equal "$output" "$(grep -v '^#' "$ENGINE_SOURCE/config/profiles.conf" | sed 's/ = /\t/')"

    printf 'Broken = core,nosuch\n' >>"$FIX/engine/config/profiles.conf"
    run --separate-stderr "$ENGINE" --list-profiles
    assert_failure 7
    assert_equal "$stderr" "tarnwick: $FIX/engine/config/profiles.conf:13: profile Broken names an unknown module key: nosuch"
}

# 20,000 names fit in one argument only when they are short.
@test "a list of 20,000 names is checked whole and planned once per name" {
    local list modules
    # One command each: a loop in a test runs slowly under bats.
    list=$(printf 'git,curl,wget,mediaok,%.0s' {1..5000})
    list=${list%,}
    modules=$(printf 'core,media,%.0s' {1..10000})
    run --separate-stderr as_nobody "$ENGINE" --dry-run --packages "$list"
    assert_success
    assert_line "  to install: wget"
    assert_line "  to update: curl"
    assert_line "  already current: git"
    assert_line "  would be installed: wget, mediaok"
    assert_line "Totals: would be installed 2, would be updated 1, already current 1, would be skipped 0, would have failed 0"

    refused 3 "package zsh is not covered by any module" --dry-run --packages "$list,zsh"
    refused 3 "not a valid Debian package name: Git" --dry-run --packages "$list,Git"
    refused 2 "empty entry in the list" --dry-run --packages "$list,"
    refused 3 "unknown module key: nosuch" --dry-run --modules "${modules}nosuch"
}
