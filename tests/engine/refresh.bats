#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# Refreshing the package lists: a source that cannot be reached fails the
# refresh with a status of its own, and the run still installs from the
# lists it has; --refresh-lists refreshes on request; lists younger than
# lists_max_age are not refreshed again.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

# closed_source: a source on a port of 127.0.0.1 where nothing listens, so
# that every connection is refused; CLOSED is its "URI suite".
closed_source() {
    local port i
    for ((i = 0; i < 50; i++)); do
        port=$((20000 + RANDOM % 20000))
        # Refused now: nothing listens there.
        ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    done
    ((i < 50)) || fail "found no closed port on 127.0.0.1"
    printf 'deb [trusted=yes] http://127.0.0.1:%s/debian bookworm main\n' "$port" >"$FIX/apt/etc/sources.list.d/closed.list"
    CLOSED="http://127.0.0.1:$port/debian bookworm"
}

@test "a source that refuses connections makes a run exit 8 and name it, after installing from the lists it has" {
    closed_source
    run --separate-stderr "$ENGINE" --packages wget
    assert_failure 8
    assert_equal "$stderr" "tarnwick: could not refresh the package lists from: $CLOSED; going on with the lists already on this machine"
    assert_line "  package lists not refreshed from: $CLOSED"
    assert_line "  installed: wget"
    assert_line "Totals: installed 1, updated 0, already current 0, skipped 0, failed 0"
    assert_equal "$(installed_version wget)" "1.21.3-1"
    run grep -c " outcome: exit status 8; installed 1," "$FIX/log/tarnwick.log"
    assert_output 1

    # A source whose directory is gone is named the same way; failed
    # packages make it exit 1, and the summary still names the sources.
    printf 'deb [trusted=yes] file:%s ./\n' "$FIX/no-such-repository" >"$FIX/apt/etc/sources.list.d/gone.list"
    run --separate-stderr "$ENGINE" --packages broken
    assert_failure 1
    assert_line --regexp "^  package lists not refreshed from: .*, .*\$"
    assert_line --partial "$CLOSED"
    assert_line --partial "file:$FIX/no-such-repository ./"
    assert_line "  failed: broken"
}

@test "--refresh-lists refreshes every source, exits 8 naming one it cannot reach, and 0 once all answer" {
    local before
    rm -rf "$FIX/apt/state/lists/"*Packages
    run --separate-stderr "$ENGINE" --refresh-lists
    assert_success
    assert_equal "$stderr" ""
    assert_line "Refreshing the package lists: apt-get update --error-on=any"
    assert_line "The package lists were refreshed from every source."
    assert [ -e "$FIX/apt/state/lists/_tmp_${REPO#/tmp/}_._Packages" ]
    run grep -c " outcome: exit status 0; package lists refreshed from every source" "$FIX/log/tarnwick.log"
    assert_output 1

    closed_source
    # Fresh lists are no reason to skip a refresh that was asked for.
    run --separate-stderr "$ENGINE" --refresh-lists
    assert_failure 8
    assert_line "package lists not refreshed from: $CLOSED"
    run grep -c " outcome: exit status 8; package lists not refreshed from: $CLOSED\$" "$FIX/log/tarnwick.log"
    assert_output 1

    before=$(snapshot)
    run --separate-stderr "$ENGINE" --dry-run --refresh-lists
    assert_success
    assert_line "would run: apt-get update --error-on=any"
    run --separate-stderr as_nobody "$ENGINE" --refresh-lists
    assert_failure 4
    assert_equal "$stderr" "tarnwick: installing needs root: run it with sudo, or add --dry-run to only see what would be done"
    assert_equal "$(snapshot)" "$before"
}

@test "lists refreshed less than lists_max_age ago are not refreshed again, and the run says how old they are" {
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_line "Refreshing the package lists: apt-get update --error-on=any"
    # Now a source is down, but the lists are fresh: nothing tries it.
    closed_source
    run --separate-stderr "$ENGINE" --packages mediaok
    assert_success
    assert_line "The package lists were refreshed less than a minute ago, within lists_max_age (60 minutes): no refresh (--refresh-lists refreshes them)."
    refute_line --partial "Refreshing the package lists"
    # A dry run foresees the same.
    run --separate-stderr "$ENGINE" --dry-run --packages oldtool
    assert_success
    assert_line --partial "The package lists were refreshed less than a minute ago,"

    touch -d '-2 hours' "$FIX/apt/state/periodic/update-success-stamp"
    run --separate-stderr "$ENGINE" --dry-run --packages oldtool
    assert_line "would run: apt-get update --error-on=any"
    touch -d '-7 minutes' "$FIX/apt/state/periodic/update-success-stamp"
    run --separate-stderr "$ENGINE" --dry-run --packages oldtool
    assert_line --partial "The package lists were refreshed 7 minutes ago,"
    printf 'lists_max_age = 5\n' >>"$FIX/engine/config/tarnwick.conf"
    run --separate-stderr "$ENGINE" --packages oldtool
    assert_failure 8
    assert_line "  package lists not refreshed from: $CLOSED"
}
