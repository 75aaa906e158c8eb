#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2034 # run --separate-stderr sets $stderr; the helpers of suites.bash read the worlds
# --updates all|security: every update of the report, in real runs (as
# root, dpkg installing into the world's own root), dry runs and previews,
# against a hermetic world with a security archive.

load suites
load slow

SUITE_PACKAGES=(
    # In the catalogue: a security update and an ordinary one.
    "bookworm|libssl3|1.0-1"
    "bookworm-security|libssl3|1.1-1"
    "bookworm|tool|1.0-1"
    "bookworm-updates|tool|2.0-1"
    # Outside it: the same two kinds.
    "bookworm|libsys|1.0-1"
    "bookworm-security|libsys|1.2-1"
    "bookworm|tzdata|2024a-1"
    "bookworm-updates|tzdata|2025b-1"
    # On hold, with a security update waiting; a phased update.
    "bookworm|heldone|1.0-1"
    "bookworm-security|heldone|2.0-1"
    "bookworm|jq|1.0-1"
    "bookworm-updates|jq|2.0-1|Phased-Update-Percentage: 0"
    # Not installed, and current: no updates.
    "bookworm|app|1.0-1"
    "bookworm|current|1.0-1"
    "bookworm|libdep|1.0-1"
)

# shellcheck disable=SC2016 # the postinst script's own variable
setup_file() {
    setup_suites
    # An update whose postinst takes a few seconds, in the flat repository.
    add_script_package slowpost 'echo "slowpost: configuring"; : >"$DPKG_ROOT/slowpost-started"; sleep 3; echo "slowpost: configured"'
}
teardown_file() { teardown_suites; }

# world STATUS...: the machine with these dpkg entries (by default, one
# installed version of each update's package).
world() {
    DPKG_STATUS=("$@")
    ((${#DPKG_STATUS[@]} > 0)) || DPKG_STATUS=(
        "libssl3|install ok installed|1.0-1"
        "tool|install ok installed|1.0-1"
        "libsys|install ok installed|1.0-1"
        "tzdata|install ok installed|2024a-1"
        "heldone|hold ok installed|1.0-1"
        "jq|install ok installed|1.0-1"
        "current|install ok installed|1.0-1"
    )
    PINS=()
    make_suites_machine libssl3 tool heldone jq app current
    printf 'deb [trusted=yes] file:%s ./\n' "$REPO" >>"$FIX/apt/etc/sources.list"
    apt-get update -qq >/dev/null
    allow_scripts
    printf 'APT::Get::Never-Include-Phased-Updates "true";\n' >"$FIX/apt/etc/apt.conf.d/phasing"
    chmod -R a+rX "$FIX/apt/etc"
}

setup() { world; }
teardown() {
    [[ -z ${ENGINE_PID-} ]] || kill -KILL -- "-$ENGINE_PID" 2>/dev/null || true
    remove_machine
}

# versions: "name version" of each package of the world that dpkg has
# installed, one a line, sorted.
versions() {
    local name
    for name in libssl3 tool libsys tzdata heldone jq app current libdep; do
        printf '%s %s\n' "$name" "$(installed_version "$name")"
    done
}

@test "a real run of --updates installs exactly the updates of its kind, in and outside the catalogue" {
    local -a cases=(
        "all|libssl3 1.1-1,tool 2.0-1,libsys 1.2-1,tzdata 2025b-1"
        "security|libssl3 1.1-1,tool 1.0-1,libsys 1.2-1,tzdata 2024a-1"
    )
    local entry kind expected
    for entry in "${cases[@]}"; do
        kind=${entry%%|*}
        remove_machine
        world
        run --separate-stderr "$ENGINE" --updates "$kind"
        assert_success
        expected=${entry#*|}
        # Held and phased stay; nothing else is installed.
        expected+=",heldone 1.0-1,jq 1.0-1,app ,current 1.0-1,libdep "
        assert_equal "$(versions | sort)" "$(tr , '\n' <<<"$expected" | sort)"
        grep -q "outcome: exit status 0" "$FIX/log/tarnwick.log" || fail "the log has no outcome"
    done
}

@test "--updates plans as --packages with the names: the same steps, held and phased left alone" {
    local before updates packages
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --dry-run --updates all
    assert_success
    assert_equal "$(snapshot)" "$before"
    updates=$output
    run --separate-stderr as_nobody "$ENGINE" --dry-run --packages libssl3,tool,libsys,tzdata
    assert_success
    assert_equal "$updates" "$output"
    assert_line "  to update: libssl3 tool"
    assert_line "  to update: libsys tzdata"
    refute_line --partial heldone
    refute_line --partial jq
    run --separate-stderr as_nobody "$ENGINE" --dry-run --updates security
    assert_success
    assert_line "  to update: libssl3"
    assert_line "  to update: libsys"
    refute_line --partial tool
    refute_line --partial tzdata
}

@test "--preview --updates: the updates of its kind, requested, and nothing written" {
    local before
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --preview --updates security
    assert_success
    assert_equal "$stderr" ""
    assert_equal "$(snapshot)" "$before"
    assert_equal "$(grep -v '^SIZE' <<<"$output" | sort)" \
        "$(printf 'CHANGE\tupgrade\t%s\trequested\n' "libssl3	1.0-1	1.1-1" "libsys	1.0-1	1.2-1" | sort)"
    assert_regex "${lines[-1]}" $'^SIZE\t[1-9][0-9]*\t0$'
}

@test "no updates of the kind: it says so and ends with 0, real, dry or previewed" {
    remove_machine
    # An ordinary update alone, and a held package's security update.
    world "tool|install ok installed|1.0-1" "heldone|hold ok installed|1.0-1" "current|install ok installed|1.0-1"
    run --separate-stderr "$ENGINE" --updates security
    assert_success
    assert_line "Nothing to do: no security updates to install."
    assert_equal "$(installed_version tool)" 1.0-1
    grep -q "no security updates to install" "$FIX/log/tarnwick.log" || fail "the log does not say so"
    run --separate-stderr as_nobody "$ENGINE" --dry-run --updates security
    assert_success
    assert_line "Nothing to do: no security updates to install."
    run --separate-stderr as_nobody "$ENGINE" --preview --updates security
    assert_success
    assert_equal "$output" $'SIZE\t0\t0'
    run --separate-stderr "$ENGINE" --updates all
    assert_success
    assert_equal "$(installed_version tool)" 2.0-1
    run --separate-stderr "$ENGINE" --updates all
    assert_success
    assert_line "Nothing to do: no updates to install."
}

@test "--updates takes all or security, alone; --preview goes with a run's action, without --dry-run" {
    local -a cases=("--updates" "--updates none" "--updates all,security" "--updates all --packages tool"
        "--modules core --updates all" "--machine-status --updates all" "--preview --machine-status" "--preview"
        "--preview --refresh-lists" "--dry-run --preview --updates all")
    local words
    for words in "${cases[@]}"; do
        # shellcheck disable=SC2086 # the words of each case
        run --separate-stderr "$ENGINE" $words
        assert_failure 2
        assert_regex "$stderr" "^tarnwick: "
    done
}

@test "a broken package is repaired before the updates are installed" {
    remove_machine
    world "libssl3|install ok installed|1.0-1" "orphan|install ok unpacked|1.0-1|Depends: libdep"
    run --separate-stderr "$ENGINE" --updates security
    assert_success
    assert_line "Broken packages first: apt repairs them without removing any"
    assert_equal "$(installed_version libdep)" 1.0-1
    assert_equal "$(installed_version orphan)" 1.0-1
    assert_equal "$(installed_version libssl3)" 1.1-1
}

engine_ended() { ! kill -0 "$ENGINE_PID" 2>/dev/null; }

@test "Ctrl-C stops a run of --updates once apt has ended its step, with 130" {
    local rc=0
    remove_machine
    world "slowpost|install ok installed|0.9-1" "tool|install ok installed|1.0-1"
    start_engine --updates all
    wait_until 60 "slowpost's postinst to start" test -e "$FIX/root/slowpost-started"
    kill -s INT -- "-$ENGINE_PID"
    wait_until 60 "the engine to end after SIGINT" engine_ended
    wait "$ENGINE_PID" || rc=$?
    ENGINE_PID=""
    output=$(tr -d "\r" <"$FIX/engine-output")
    mapfile -t lines <<<"$output"
    assert_equal "$rc" 130
    assert_line "slowpost: configured"
    assert_line "Interrupted by SIGINT: the run stopped before its end, once its apt command had ended."
    assert_equal "$(installed_version slowpost)" 1.0-1
    run tail -n 1 "$FIX/log/tarnwick.log"
    assert_output --regexp " outcome: exit status 130, stopped by SIGINT"
}
