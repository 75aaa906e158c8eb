#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# The report's states for installed and candidate versions that only Debian's
# version order tells apart: epochs, "~", "+", letters against other characters,
# numbers compared as numbers, and a missing revision.

load fixture

# package installed candidate state: one package per pair. A candidate older
# than the installed version is pinned, as apt offers no downgrade otherwise.
PAIRS=(
    "same 1.0-1 1.0-1 CURRENT"
    "epoch-up 2.0-1 1:1.0-1 UPDATE_AVAILABLE"
    "epoch-down 1:1.0-1 2.0-1 CURRENT"
    "tilde-release 1.0~rc1-1 1.0-1 UPDATE_AVAILABLE"
    "tilde-down 1.0-1 1.0~rc1-1 CURRENT"
    "tilde-twice 1.0~~a-1 1.0~a-1 UPDATE_AVAILABLE"
    "plus-up 1.0-1 1.0+dfsg-1 UPDATE_AVAILABLE"
    "plus-revision 1.0-1 1.0-1+deb12u1 UPDATE_AVAILABLE"
    "letter-dot 1.0a-1 1.0.1-1 UPDATE_AVAILABLE"
    "dot-letter 1.0.1-1 1.0a-1 CURRENT"
    "numeric 1.0-9 1.0-10 UPDATE_AVAILABLE"
    "numeric-down 1.0-10 1.0-9 CURRENT"
    "no-revision 2.0 2.0-1 UPDATE_AVAILABLE"
    "no-revision-down 2.0.1 2.0-1 CURRENT"
    "build-suffix 1.0-1 1.0-1build1 UPDATE_AVAILABLE"
)

# pairs_world: REPOSITORY, DPKG_STATUS and PINS for the pairs.
pairs_world() {
    local pair name installed candidate
    REPOSITORY=() DPKG_STATUS=() PINS=()
    for pair in "${PAIRS[@]}"; do
        read -r name installed candidate _ <<<"$pair"
        REPOSITORY+=("v-$name $candidate")
        DPKG_STATUS+=("v-$name|install ok installed|$installed")
        ! dpkg --compare-versions "$candidate" lt "$installed" || PINS+=("v-$name $candidate")
    done
}

setup_file() {
    pairs_world
    setup_repository
}
teardown_file() { teardown_repository; }

setup() {
    pairs_world
    make_machine
    local pair
    local -a names=()
    for pair in "${PAIRS[@]}"; do
        names+=("v-${pair%% *}")
    done
    core_catalogue "${names[@]}"
}
teardown() { remove_machine; }

# The engine reads the order from apt's version table; the expected state
# of each pair is dpkg's own comparison, so the table cannot drift.
@test "each state agrees with dpkg's order of the two versions" {
    local pair name installed candidate state expected
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$stderr" ""
    for pair in "${PAIRS[@]}"; do
        read -r name installed candidate state <<<"$pair"
        expected=CURRENT
        ! dpkg --compare-versions "$candidate" gt "$installed" || expected=UPDATE_AVAILABLE
        assert_equal "$name $state" "$name $expected"
        assert_line "PACKAGE	core	v-$name	$state	$installed	$candidate"
    done
    assert_line "SUMMARY	packages=${#PAIRS[@]}	CURRENT=6	UPDATE_AVAILABLE=9	NOT_INSTALLED=0	UNAVAILABLE=0	HELD=0	PHASED=0	BROKEN=0"
}

# dpkg keeps an installed version's own spelling ("2.0-01") where the
# repository has another ("2.0-1") of the same version: current in the
# report and in the plan.
@test "a candidate spelled differently from an equal installed version is current" {
    local status=$FIX/root/var/lib/dpkg/status
    sed -i '/^Package: v-no-revision$/,/^$/s/^Version: 2.0$/Version: 2.0-01/' "$status"
    grep -qx 'Version: 2.0-01' "$status"
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_line --regexp "^PACKAGE	core	v-no-revision	CURRENT	2.0-01	"
    run --separate-stderr "$ENGINE" --dry-run --packages v-no-revision
    assert_success
    assert_line "  already current: v-no-revision"
}
