#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# --history: apt's transactions from its history log and its rotations,
# newest first, read without root; the engine's own runs by their mark.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() {
    make_machine
    LOGS=$FIX/apt/log
    HISTORY_FIXTURE=$ENGINE_SOURCE/tests/fixtures/apt_history
}
teardown() { remove_machine; }

# The fixture's three files as apt and logrotate leave them: the oldest
# rotation gzipped, the last one plain, and the current log.
put_fixture_logs() {
    cp "$HISTORY_FIXTURE/history.log" "$HISTORY_FIXTURE/history.log.1" "$LOGS/"
    gzip -c "$HISTORY_FIXTURE/history.log.2" >"$LOGS/history.log.2.gz"
    chmod 0644 "$LOGS"/history.log*
}

T=$'\t'
EXPECTED_FIXTURE="RUN${T}2026-12-03 07:15:00${T}2026-12-03 07:15:02${T}(none)${T}apt-get install tabbed${T}1${T}0${T}0${T}ok
PKG${T}install${T}tabbed${T}(none)${T}0.1-1
RUN${T}2026-12-02 12:30:00${T}(none)${T}(none)${T}(none)${T}0${T}0${T}1${T}error: no end recorded (interrupted, or still running)
PKG${T}remove${T}mediaok${T}1.0-1${T}(none)
RUN${T}2026-12-01 08:00:00${T}2026-12-01 08:00:04${T}bob (1001)${T}apt-get -o Tarnwick::Run=--packages%09forged install wget${T}1${T}0${T}0${T}error: Sub-process /usr/bin/dpkg returned an error code (1)
PKG${T}install${T}wget${T}(none)${T}1.21.3-1
RUN${T}2026-11-21 10:40:00${T}2026-11-21 10:40:09${T}alice (1000)${T}apt-get install --allow-downgrades epochup=1:1.0-1 libc6:i386 git${T}2${T}1${T}0${T}ok
PKG${T}install${T}libc6:i386${T}(none)${T}2.36-9+deb12u9
PKG${T}reinstall${T}git${T}1:2.39.2-1${T}1:2.39.2-1
PKG${T}downgrade${T}epochup${T}2.0-1${T}1:1.0-1
RUN${T}2026-11-20 18:02:11${T}2026-11-20 18:02:12${T}alice (1000)${T}apt purge oldtool${T}0${T}0${T}1${T}ok
PKG${T}purge${T}oldtool${T}1.0-1${T}(none)
RUN${T}2026-11-09 06:25:40${T}2026-11-09 06:25:52${T}(none)${T}/usr/bin/unattended-upgrade${T}0${T}2${T}0${T}ok
PKG${T}upgrade${T}libssl3${T}3.0.15-1~deb12u1${T}3.0.17-1~deb12u2
PKG${T}upgrade${T}openssl${T}3.0.15-1~deb12u1${T}3.0.17-1~deb12u2
RUN${T}2026-11-02 09:14:03${T}2026-11-02 09:14:06${T}(none)${T}apt-get install -y curl${T}2${T}0${T}0${T}ok
PKG${T}install${T}libcurl4${T}(none)${T}7.88.1-10+deb12u8
PKG${T}install${T}curl${T}(none)${T}7.88.1-10+deb12u8"

@test "every action, an error, an unfinished transaction and a gzipped rotation, newest first, as an ordinary user" {
    put_fixture_logs
    local before
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --history
    assert_success
    assert_equal "$stderr" ""
    assert_equal "$output" "$EXPECTED_FIXTURE"
    assert_equal "$(snapshot)" "$before"
}

@test "mawk and gawk read the log alike" {
    put_fixture_logs
    local awk
    for awk in mawk gawk; do
        command -v "$awk" >/dev/null || fail "$awk is not installed (dev/deps.sh installs it)"
        mkdir -p "$FIX/$awk"
        ln -s "$(command -v "$awk")" "$FIX/$awk/awk"
        run --separate-stderr env PATH="$FIX/$awk:$PATH" "$ENGINE" --history
        assert_success
        assert_equal "$output" "$EXPECTED_FIXTURE"
    done
}

@test "a real run is told apart by its options, and the log shows apt's own line with the mark" {
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    run grep -c '^Commandline: apt-get -o Tarnwick::Run=--packages%20wget install ' "$LOGS/history.log"
    assert_output 1

    run --separate-stderr as_nobody "$ENGINE" --history
    assert_success
    assert_equal "$stderr" ""
    local run
    run=$(head -n 1 <<<"$output")
    [[ $run =~ ^RUN$T([0-9-]+\ [0-9:]+)$T([0-9-]+\ [0-9:]+)$T\(none\)$T(.*)$T(1)$T(0)$T(0)${T}ok$ ]] ||
        fail "not the run's RUN line: $run"
    assert_equal "${BASH_REMATCH[3]}" "Tarnwick: --packages wget"
    assert_equal "$(sed -n 2p <<<"$output")" "PKG${T}install${T}wget${T}(none)${T}1.21.3-1"
    assert_equal "${#lines[@]}" 2
}

# The options reach the log percent-encoded and come back whole; a mark
# that does not decode to printable text is not ours, and shows as apt has it.
@test "the mark carries any options and only a clean mark is read as one" {
    local -a cases=(
        "--modules core,python"
        "--dry-run --packages a+b,c.d,e-f"
        "it's \"quoted\" 100% ;\$(x) ü"
    )
    local words mark
    for words in "${cases[@]}"; do
        mark=$(bash -c 'source "$1/lib/history.sh" && history_mark_value $2' _ "$FIX/engine" "$words")
        [[ $mark =~ ^[A-Za-z0-9,._+%-]+$ ]] || fail "mark of $words has unsafe characters: $mark"
        printf 'Start-Date: 2026-12-24  10:00:00\nCommandline: apt-get -o Tarnwick::Run=%s install x\nEnd-Date: 2026-12-24  10:00:01\n' \
            "$mark" >"$LOGS/history.log"
        run --separate-stderr "$ENGINE" --history
        assert_success
        if [[ $words == *ü* ]]; then
            # Beyond printable ASCII: not a mark this engine writes.
            assert_output --partial "${T}apt-get -o Tarnwick::Run=$mark install x$T"
        else
            assert_output --partial "${T}Tarnwick: $words$T"
        fi
    done

    mark=$(bash -c 'source "$1/lib/history.sh" && history_mark_value --packages "$(printf "p%03d," {1..300})"' _ "$FIX/engine")
    assert_equal "${#mark}" 403
    assert_equal "${mark: -3}" "..."
    local bad
    for bad in '--modules%2' '--modules%zzcore' "'--modules core'" '' '--modules%0Acore'; do
        printf 'Start-Date: 2026-12-24  10:00:00\nCommandline: apt-get -o Tarnwick::Run=%s install x\nEnd-Date: 2026-12-24  10:00:01\n' \
            "$bad" >"$LOGS/history.log"
        run --separate-stderr "$ENGINE" --history
        assert_success
        assert_output --partial "${T}apt-get -o Tarnwick::Run=$bad install x$T"
    done
}

@test "a missing log, or none configured, is no transactions" {
    run --separate-stderr as_nobody "$ENGINE" --history
    assert_success
    assert_equal "$output$stderr" ""

    put_fixture_logs
    printf 'Dir::Log::History "";\n' >>"$FIX/apt.conf"
    run --separate-stderr "$ENGINE" --history
    assert_success
    assert_equal "$output$stderr" ""
}

@test "a log that cannot be read is an error, and nothing is printed" {
    put_fixture_logs
    chmod 0600 "$LOGS/history.log.1"
    run --separate-stderr as_nobody "$ENGINE" --history
    assert_failure 5
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: cannot read apt's history log $LOGS/history.log.1: permission denied"

    chmod 0644 "$LOGS/history.log.1"
    chmod 0700 "$LOGS"
    run --separate-stderr as_nobody "$ENGINE" --history
    assert_failure 5
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: cannot read apt's history log $LOGS/history.log: permission denied"

    chmod 0755 "$LOGS"
    head -c 40 "$LOGS/history.log.2.gz" >"$LOGS/history.log.3.gz"
    run --separate-stderr as_nobody "$ENGINE" --history
    assert_failure 5
    assert_equal "$output" ""
    assert_equal "$(head -n 1 <<<"$stderr")" "gzip: $LOGS/history.log.3.gz: unexpected end of file"
    assert_equal "$(tail -n 1 <<<"$stderr")" "tarnwick: cannot read apt's history log (gzip failed with exit status 1)"
}

@test "a failing apt-config, gzip or awk fails the history with a message" {
    put_fixture_logs
    mkdir -p "$FIX/fail"
    local program
    for program in apt-config gzip awk; do
        rm -f "$FIX/fail"/*
        printf '#!/bin/sh\necho "%s: broken" >&2\nexit 3\n' "$program" >"$FIX/fail/$program"
        chmod 0755 "$FIX/fail/$program"
        run --separate-stderr env PATH="$FIX/fail:$PATH" "$ENGINE" --history
        assert_failure 5
        assert_equal "$output" ""
        assert_regex "$stderr" "$program: broken"
        assert_regex "$stderr" "tarnwick: cannot read apt's (configuration|history log)"
    done
}

@test "--history goes alone" {
    local -a cases=(
        "--dry-run --history|--dry-run goes with --modules, --packages or --updates; --history changes nothing anyway"
        "--history --machine-status|--machine-status cannot be combined with --history"
        "--history --modules core|--modules cannot be combined with --history"
    )
    local entry
    for entry in "${cases[@]}"; do
        # shellcheck disable=SC2086 # the case's options, blank-separated
        run --separate-stderr "$ENGINE" ${entry%%|*}
        assert_failure 2
        assert_equal "$output" ""
        assert_equal "$stderr" "tarnwick: ${entry#*|}"
    done
}

@test "an engine without its history library says so and stops" {
    rm "$FIX/engine/lib/history.sh"
    run --separate-stderr "$ENGINE" --machine-status
    assert_failure 7
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: cannot read $FIX/engine/lib/history.sh"
}
