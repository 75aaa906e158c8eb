#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2034 # run --separate-stderr sets $stderr; the helpers of suites.bash read the worlds
# The report and the runs on a machine with Debian's real suites: another
# build of the installed version, a phased update, a broken package, an
# interrupted dpkg run, virtual names, alternatives, updates outside the
# catalogue, security updates and the age of the lists. Each report is
# checked against its own versions, and the dry run's plan against the
# report.

load suites

SUITE_PACKAGES=(
    # Another build of the installed 1.0-1, in the NotAutomatic backports.
    "bookworm|rebuilt|1.0-1"
    "bookworm-backports|rebuilt|1.0-1|Homepage: https://backports.invalid/rebuilt"
    # A newer version only in backports is no candidate.
    "bookworm|backported|1.0-1"
    "bookworm-backports|backported|2.0-1"
    # An update that is not yet phased in.
    "bookworm|jq|1.0-1"
    "bookworm-updates|jq|2.0-1|Phased-Update-Percentage: 0"
    # A security update, copied into -updates as Debian does.
    "bookworm|libssl3|1.0-1"
    "bookworm-security|libssl3|1.1-1"
    "bookworm-updates|libssl3|1.1-1"
    # Outside the catalogue: a security update, an ordinary one, a current one.
    "bookworm|libsys|1.0-1"
    "bookworm-security|libsys|1.2-1"
    "bookworm|tzdata|2024a-1"
    "bookworm-updates|tzdata|2025b-1"
    "bookworm|quiet|1.0-1"
    # Unpacked without its dependency, which the archive has.
    "bookworm|tmux|3.3a-3|Depends: libevent"
    "bookworm|libevent|2.1-1"
    # A virtual name with one provider, and one with two.
    "bookworm|mailer|1.0-1|Provides: mail-transport-agent"
    "bookworm|editor-a|1.0-1|Provides: editor"
    "bookworm|editor-b|1.0-1|Provides: editor"
    # Pinned to -1.
    "bookworm|pinned|1.0-1"
    # Alternatives: only the second name exists, or the second is installed.
    "bookworm|browser-esr|1.0-1"
    "bookworm|dbserver-a|1.0-1"
    "bookworm|dbserver-b|1.0-1"
    # dpkg's journal will hold its update, half done.
    "bookworm|midway|1.0-1"
    "bookworm-updates|midway|2.0-1"
)

setup_file() { setup_suites; }
teardown_file() { teardown_suites; }

setup() {
    DPKG_STATUS=(
        "rebuilt|install ok installed|1.0-1"
        "backported|install ok installed|1.0-1"
        "jq|install ok installed|1.0-1"
        "libssl3|install ok installed|1.0-1"
        "libsys|install ok installed|1.0-1"
        "tzdata|install ok installed|2024a-1"
        "quiet|install ok installed|1.0-1"
        "tmux|install ok unpacked|3.3a-3|Depends: libevent"
        "dbserver-b|install ok installed|1.0-1"
        "midway|install ok installed|1.0-1"
    )
    PINS=()
    make_suites_machine rebuilt backported jq libssl3 tmux mail-transport-agent editor pinned \
        "'browser|browser-esr'" "'dbserver-a|dbserver-b'" midway
    printf 'Package: pinned\nPin: version *\nPin-Priority: -1\n' >"$FIX/apt/etc/preferences.d/never"
    # apt ignores phasing in a container; this makes it defer every phased update.
    printf 'APT::Get::Never-Include-Phased-Updates "true";\n' >"$FIX/apt/etc/apt.conf.d/phasing"
    chmod -R a+rX "$FIX/apt/etc"
}
teardown() { remove_machine; }

# report_consistent: no record's state contradicts its own versions.
report_consistent() {
    local tag name state installed candidate
    while IFS=$'\t' read -r tag _ name state installed candidate; do
        [[ $tag == PACKAGE ]] || continue
        case $state in
            UPDATE_AVAILABLE | PHASED)
                [[ $installed != "$candidate" && $installed != "(none)" ]] ||
                    fail "$name: $state with $installed and $candidate"
                ;;
            CURRENT) [[ $installed != "(none)" ]] || fail "$name: CURRENT but not installed" ;;
            NOT_INSTALLED) [[ $installed == "(none)" ]] || fail "$name: NOT_INSTALLED with $installed" ;;
        esac
    done <<<"$1"
}

LISTS_LINE_RE=$'^LISTS\t[0-9]+$'

@test "the report tells each state as apt would act on it, then the updates outside the catalogue and the security ones" {
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    assert_equal "$stderr" ""
    report_consistent "$output"
    local -a expected=(
        "PACKAGE	core	rebuilt	CURRENT	1.0-1	1.0-1"
        "PACKAGE	core	backported	CURRENT	1.0-1	1.0-1"
        "PACKAGE	core	jq	PHASED	1.0-1	2.0-1"
        "PACKAGE	core	libssl3	UPDATE_AVAILABLE	1.0-1	1.1-1"
        "PACKAGE	core	tmux	BROKEN	3.3a-3	3.3a-3"
        "PACKAGE	core	mail-transport-agent	NOT_INSTALLED	(none)	1.0-1"
        "PACKAGE	core	editor	UNAVAILABLE	(none)	(none)"
        "PACKAGE	core	pinned	UNAVAILABLE	(none)	(none)"
        "PACKAGE	core	browser-esr	NOT_INSTALLED	(none)	1.0-1"
        "PACKAGE	core	dbserver-b	CURRENT	1.0-1	1.0-1"
        "PACKAGE	core	midway	UPDATE_AVAILABLE	1.0-1	2.0-1"
        "PACKAGE	system	libsys	UPDATE_AVAILABLE	1.0-1	1.2-1"
        "PACKAGE	system	tzdata	UPDATE_AVAILABLE	2024a-1	2025b-1"
        "SECURITY	libssl3"
        "SECURITY	libsys"
    )
    assert_equal "$(printf '%s\n' "${lines[@]:0:${#expected[@]}}")" "$(printf '%s\n' "${expected[@]}")"
    assert_regex "${lines[-2]}" "$LISTS_LINE_RE"
    assert_equal "${lines[-1]}" "SUMMARY	packages=13	CURRENT=3	UPDATE_AVAILABLE=4	NOT_INSTALLED=2	UNAVAILABLE=2	HELD=0	PHASED=1	BROKEN=1"
    assert_equal "${#lines[@]}" $((${#expected[@]} + 2))
}

@test "the dry run plans the repair first, defers the phased update and leaves alone what apt would" {
    local before
    before=$(snapshot)
    # apt simulates the installs against the unrepaired machine, where
    # they fail; the status is not what this test is about.
    run --separate-stderr as_nobody "$ENGINE" --dry-run --modules core
    assert_equal "$(snapshot)" "$before"
    assert_line "Broken packages first: apt repairs them without removing any"
    assert_line "  would run: env DEBIAN_FRONTEND=noninteractive apt-get install --fix-broken -y --no-remove -o DPkg::Lock::Timeout=20"
    assert_line --regexp "^    Inst libevent "
    assert_line "  deferred by phasing: jq"
    assert_line "  already current: rebuilt backported dbserver-b"
    assert_line "  skipped, no installation candidate: editor"
    assert_line "  skipped, no installation candidate: pinned"
    assert_line "  not needed: browser (browser-esr is used in its place)"
    assert_line "  not needed: dbserver-a (dbserver-b is used in its place)"
    assert_line "  to install: tmux mail-transport-agent browser-esr"
    assert_line "  to update: libssl3 midway"
    refute_line --partial "rebuilt ("
}

@test "a module run repairs first, installs the rest and defers the phased update; a package run takes it" {
    run --separate-stderr "$ENGINE" --modules core
    assert_success
    assert_line "Broken packages first: apt repairs them without removing any"
    assert_line "  deferred by phasing: jq"
    assert_line "  already current: rebuilt backported tmux dbserver-b"
    assert_line "  installed: mail-transport-agent, browser-esr"
    assert_line "  updated: libssl3, midway"
    assert_equal "$(installed_version libevent)" "2.1-1"
    assert_equal "$(installed_version tmux)" "3.3a-3"
    assert_equal "$(installed_version mailer)" "1.0-1"
    assert_equal "$(installed_version jq)" "1.0-1"
    assert_equal "$(installed_version rebuilt)" "1.0-1"

    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    report_consistent "$output"
    assert_line "PACKAGE	core	tmux	CURRENT	3.3a-3	3.3a-3"
    assert_line "PACKAGE	core	mail-transport-agent	CURRENT	1.0-1	1.0-1"
    assert_line "PACKAGE	core	jq	PHASED	1.0-1	2.0-1"

    # Named, the phased update and the updates outside the catalogue are taken.
    run --separate-stderr "$ENGINE" --packages jq,libsys,tzdata
    assert_success
    assert_line "== Installed outside the modules (system)"
    assert_line "  updated: jq, libsys, tzdata"
    assert_equal "$(installed_version jq)" "2.0-1"
    assert_equal "$(installed_version libsys)" "1.2-1"

    # A machine with nothing newer outside the catalogue reports nothing of it.
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    refute_line --partial "	system	"
    refute_line --partial "SECURITY	"
    assert_equal "${lines[-1]}" "SUMMARY	packages=11	CURRENT=9	UPDATE_AVAILABLE=0	NOT_INSTALLED=0	UNAVAILABLE=2	HELD=0	PHASED=0	BROKEN=0"
}

@test "another build of the installed version is no update: a run does nothing and succeeds" {
    run --separate-stderr "$ENGINE" --packages rebuilt,backported
    assert_success
    assert_line "  already current: rebuilt backported"
    assert_line "Totals: installed 0, updated 0, already current 2, skipped 0, failed 0"
}

@test "names: any name of an entry and an installed package outside the catalogue are taken, others refused" {
    # Without the broken tmux, so that apt's simulations succeed.
    local status=$FIX/root/var/lib/dpkg/status
    awk -v RS= -v ORS='\n\n' '!/^Package: tmux\n/' "$status" >"$status.new"
    mv "$status.new" "$status"
    chmod a+r "$status"
    run --separate-stderr "$ENGINE" --dry-run --packages browser,dbserver-a,quiet
    assert_success
    assert_line "  skipped, not in the package repositories: browser"
    assert_line "  to install: dbserver-a"
    assert_line "  already current: quiet"
    run --separate-stderr "$ENGINE" --dry-run --packages libevent
    assert_failure 3
    assert_equal "$stderr" "tarnwick: package libevent is not covered by any module"
}

@test "a repair that needs a removal stops the run before anything is installed, naming the package and the command" {
    cat >>"$FIX/root/var/lib/dpkg/status" <<'EOF'
Package: orphan
Status: install ok installed
Architecture: all
Version: 1.0-1
Depends: nowhere-to-be-found
Maintainer: x
Description: x

EOF
    local message='repairing the broken packages needs apt to remove orphan, which this run never does: run "sudo apt-get --fix-broken install" to see apt'\''s plan and decide, then run this again'
    run --separate-stderr "$ENGINE" --dry-run --packages libssl3
    assert_failure 1
    assert_equal "$stderr" "tarnwick: a real run would stop here: $message"
    run --separate-stderr "$ENGINE" --packages libssl3
    assert_failure 1
    assert_equal "$stderr" "tarnwick: $message"
    assert_equal "$(installed_version libssl3)" "1.0-1"
    assert_equal "$(installed_version orphan)" "1.0-1"
}

# dpkg's journal holds midway 2.0-1 unpacked, as a dpkg run killed halfway
# leaves it; apt's view (the status file) still says 1.0-1 installed. A run
# finishes dpkg's work first, as "dpkg --configure -a" does.
@test "after an interrupted dpkg run the report reads dpkg's view and a run finishes dpkg's work first" {
    printf 'Package: midway\nStatus: install ok unpacked\nArchitecture: all\nVersion: 2.0-1\nMaintainer: x\nDescription: x\n\n' \
        >"$FIX/root/var/lib/dpkg/updates/0000"
    chmod a+r "$FIX/root/var/lib/dpkg/updates/0000"
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    report_consistent "$output"
    assert_line "PACKAGE	core	midway	BROKEN	2.0-1	2.0-1"
    run --separate-stderr as_nobody "$ENGINE" --dry-run --packages midway
    assert_line "dpkg was interrupted: it finishes its work first"
    assert_line "  would run: /usr/bin/dpkg --root=$FIX/root --log=$FIX/apt/log/dpkg.log --configure -a"
    assert_line --regexp '^  would be repaired first: midway(, [a-z]+)*$'
    assert [ -e "$FIX/root/var/lib/dpkg/updates/0000" ]

    run --separate-stderr "$ENGINE" --packages midway
    assert_success
    assert_line "  running: /usr/bin/dpkg --root=$FIX/root --log=$FIX/apt/log/dpkg.log --configure -a"
    assert_line --regexp '^  repaired first: midway(, [a-z]+)*$'
    assert [ ! -e "$FIX/root/var/lib/dpkg/updates/0000" ]
    run --separate-stderr "$ENGINE" --machine-status
    assert_line "PACKAGE	core	midway	CURRENT	2.0-1	2.0-1"
}

@test "a dpkg that cannot finish its interrupted run stops the run before anything is installed" {
    printf 'Package: midway\nStatus: install ok unpacked\nArchitecture: all\nVersion: 2.0-1\nMaintainer: x\nDescription: x\n\n' \
        >"$FIX/root/var/lib/dpkg/updates/0000"
    # A dpkg that fails every --configure and does the rest.
    mkdir -p "$FIX/bin"
    printf '#!/bin/sh\ncase " $* " in *" --configure "*) echo "dpkg: stand-in fails" >&2; exit 2 ;; esac\nexec /usr/bin/dpkg "$@"\n' >"$FIX/bin/dpkg"
    chmod 0755 "$FIX/bin/dpkg"
    printf 'Dir::Bin::dpkg "%s";\n' "$FIX/bin/dpkg" >"$FIX/apt/etc/apt.conf.d/standin"
    run --separate-stderr "$ENGINE" --packages midway
    assert_failure 1
    assert_line "  running: $FIX/bin/dpkg --root=$FIX/root --log=$FIX/apt/log/dpkg.log --configure -a"
    assert_equal "$stderr" "tarnwick: \"dpkg --configure -a\" did not finish dpkg's interrupted run (exit status 2; partly installed: midway (unpacked), tmux (unpacked)): see its output above, then run this again"
    assert [ -e "$FIX/root/var/lib/dpkg/updates/0000" ]
    refute_output --partial "Broken packages first"
}

@test "the LISTS line gives the newest check of the lists: ten days old, then fresh after apt-get update" {
    local ten_days_ago
    ten_days_ago=$(($(date +%s) - 10 * 86400))
    touch -d "@$ten_days_ago" "$FIX"/apt/state/lists/*
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    assert_line "LISTS	$ten_days_ago"

    # apt keeps its copy of an unchanged Release of a file: archive as it
    # is, so the archive publishes anew.
    local start
    start=$(date +%s)
    sed -i "s/^Date: .*/Date: $(date -u -R)/" "$SUITE_REPO"/dists/*/Release
    apt-get update -qq >/dev/null
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    local lists
    lists=$(sed -n 's/^LISTS\t//p' <<<"$output")
    ((lists >= start && lists <= $(date +%s))) || fail "LISTS $lists, apt-get update ran from $start"

    rm -f "$FIX"/apt/state/lists/*Release
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    refute_line --partial "LISTS	"
}
