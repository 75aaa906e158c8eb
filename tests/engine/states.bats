#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# One reading of the machine serves the report and the run: for every way
# dpkg can hold a package, the report's state and the dry run's plan agree,
# and a real run leaves each package it acts on current.

load fixture

# name[:arch]|dpkg status|version|one more status field|repository|state|installed|candidate
# The repository holds "version" (architecture all) or "arch=version ...".
# A repository version older than the installed one is pinned, as apt offers
# no downgrade otherwise.
ROWS=(
    "s-installed|install ok installed|1.0-1||1.0-1|CURRENT|1.0-1|1.0-1"
    "s-newer|install ok installed|1.0-1||2.0-1|UPDATE_AVAILABLE|1.0-1|2.0-1"
    "s-unpacked|install ok unpacked|1.0-1||1.0-1|BROKEN|1.0-1|1.0-1"
    "s-unpacked-newer|install ok unpacked|1.0-1||2.0-1|BROKEN|1.0-1|2.0-1"
    "s-half-configured|install ok half-configured|1.0-1||1.0-1|BROKEN|1.0-1|1.0-1"
    "s-half-installed|install reinstreq half-installed|1.0-1||1.0-1|BROKEN|1.0-1|1.0-1"
    "s-triggers-pending|install ok triggers-pending|1.0-1|Triggers-Pending: s-trigger|1.0-1|CURRENT|1.0-1|1.0-1"
    "s-triggers-awaited|install ok triggers-awaited|1.0-1|Triggers-Awaited: s-triggers-pending|1.0-1|CURRENT|1.0-1|1.0-1"
    "s-config-files|deinstall ok config-files|1.0-1||2.0-1|NOT_INSTALLED|(none)|2.0-1"
    "s-not-installed|unknown ok not-installed|||1.0-1|NOT_INSTALLED|(none)|1.0-1"
    "s-held-newer|hold ok installed|1.0-1||2.0-1|HELD|1.0-1|2.0-1"
    "s-held-current|hold ok installed|1.0-1||1.0-1|CURRENT|1.0-1|1.0-1"
    "s-held-missing|hold ok not-installed|||1.0-1|HELD|(none)|1.0-1"
    "s-older|install ok installed|2.0-1||1.0-1|CURRENT|2.0-1|1.0-1"
    "s-foreign:i386|install ok installed|1.0-1||amd64=3.0-1 i386=2.0-1|UPDATE_AVAILABLE|1.0-1|2.0-1"
    "s-foreign-current:i386|install ok installed|1.0-1||amd64=3.0-1 i386=1.0-1|CURRENT|1.0-1|1.0-1"
    "s-multiarch:amd64|install ok installed|1.0-1|Multi-Arch: same|amd64=2.0-1 i386=2.0-1|UPDATE_AVAILABLE|1.0-1|2.0-1"
)

# plan_line STATE: how a run's plan begins the line of a package in STATE.
plan_line() {
    case $1 in
        CURRENT) echo "  already current:" ;;
        UPDATE_AVAILABLE) echo "  to update:" ;;
        NOT_INSTALLED | BROKEN) echo "  to install:" ;;
        HELD) echo "  skipped, held:" ;;
    esac
}

# rows_world: REPOSITORY, DPKG_STATUS and PINS for the rows.
rows_world() {
    local row name status version extra repository spec arch
    REPOSITORY=() DPKG_STATUS=() PINS=()
    for row in "${ROWS[@]}"; do
        IFS='|' read -r name status version extra repository _ <<<"$row"
        DPKG_STATUS+=("$name|$status|$version|$extra")
        name=${name%%:*}
        for spec in $repository; do
            arch=""
            [[ $spec != *=* ]] || arch=:${spec%%=*} spec=${spec#*=}
            REPOSITORY+=("$name$arch $spec")
            [[ -z $version ]] || ! dpkg --compare-versions "$spec" lt "$version" || PINS+=("$name $spec")
        done
    done
}

setup_file() {
    rows_world
    setup_repository
}
teardown_file() { teardown_repository; }

setup() {
    rows_world
    make_machine
    local row
    local -a names=()
    for row in "${ROWS[@]}"; do
        row=${row%%|*}
        names+=("${row%%:*}")
    done
    core_catalogue "${names[@]}"
}
teardown() { remove_machine; }

@test "the report's state and the dry run's plan agree for every way dpkg holds a package" {
    local row name arch status version state installed candidate
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$stderr" ""
    local -a report=("${lines[@]}")
    for row in "${ROWS[@]}"; do
        IFS='|' read -r name status version _ _ state installed candidate <<<"$row"
        # apt names the native architecture's package by its name alone.
        arch=""
        [[ $name != *:* || $name == *:amd64 ]] || arch=:${name#*:}
        name=${name%%:*}
        lines=("${report[@]}")
        assert_line "PACKAGE	core	$name	$state	$installed	$candidate"

        run --separate-stderr "$ENGINE" --dry-run --packages "$name"
        assert_success
        assert_line "$(plan_line "$state") $name"
        case $state in
            NOT_INSTALLED | UPDATE_AVAILABLE | BROKEN)
                # The package as installed, in its own architecture, and
                # apt's simulation of that call succeeds.
                assert_line --regexp "^  would run: .* -- $name$arch\$"
                assert_line --regexp "^  would be (installed|updated): $name\$"
                ;;
        esac
    done
}

# A run acts on what the report offers, and leaves alone what it does not:
# the older candidate is no downgrade, the foreign package stays in its
# architecture, the held ones stay held.
@test "a real run leaves every package it installs or updates current, as the next report says" {
    local -a names=()
    local row name before candidate
    for row in "${ROWS[@]}"; do
        name=${row%%|*}
        names+=("${name%%:*}")
    done
    run --separate-stderr "$ENGINE" --machine-status
    before=$output
    run --separate-stderr "$ENGINE" --packages "$(IFS=, && echo "${names[*]}")"
    assert_success
    # The repair configures the unpacked and half-configured ones first;
    # the half-installed one is installed again.
    assert_line "  running: env DEBIAN_FRONTEND=noninteractive apt-get install --fix-broken -y --no-remove -o DPkg::Lock::Timeout=20"
    assert_line "Totals: installed 3, updated 4, already current 8, skipped 2, failed 0"

    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    local line
    while IFS= read -r line; do
        case $line in
            *"	NOT_INSTALLED	"* | *"	UPDATE_AVAILABLE	"* | *"	BROKEN	"*)
                IFS=$'\t' read -r _ _ name _ _ candidate <<<"$line"
                assert_line "PACKAGE	core	$name	CURRENT	$candidate	$candidate"
                ;;
            PACKAGE*) assert_line "$line" ;;
        esac
    done <<<"$before"
    assert_equal "$(dpkg-query -W -f='${binary:Package} ${Version}' s-foreign)" "s-foreign:i386 2.0-1"
}

@test "without package lists the report and the dry run say so and fail; a real run fetches them" {
    rm -f "$FIX"/apt/state/lists/*_Packages* "$FIX"/apt/state/lists/*Release*
    local expected="tarnwick: apt knows no package lists, so nothing can be said about what the repositories offer: run \"sudo apt-get update\" and try again"
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_failure 5
    assert_equal "$output" ""
    assert_equal "$stderr" "$expected"
    run --separate-stderr as_nobody "$ENGINE" --dry-run --packages s-newer
    assert_failure 5
    assert_equal "$stderr" "$expected"

    run --separate-stderr "$ENGINE" --packages s-newer
    assert_success
    assert_line "  updated: s-newer"

    # Lists that offer none of the packages are still lists.
    core_catalogue ghost
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_line "PACKAGE	core	ghost	UNAVAILABLE	(none)	(none)"
}
