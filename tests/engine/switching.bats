#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2034 # run --separate-stderr sets $stderr; the helpers of suites.bash read the worlds
# Reports taken by an ordinary user while apt-get update, as root, keeps
# switching the package lists between two states of the archive: each
# report succeeds and is the answer of one state or the other.

load suites

SUITE_PACKAGES=(
    "bookworm|jq|1.0-1"
    "bookworm-updates|jq|2.0-1"
    "bookworm|curl|1.0-1"
    "bookworm-updates|curl|1.1-1"
    "bookworm|wget|1.0-1"
    "bookworm-security|wget|1.0-1"
)

setup_file() {
    setup_suites
    # The second state: the same archive with -updates empty.
    SWITCH_REPO=$(mktemp -d /tmp/tarnwick-engine-switch.XXXXXX)
    local entry
    local -a all=("${SUITE_PACKAGES[@]}")
    SUITE_PACKAGES=()
    for entry in "${all[@]}"; do
        [[ $entry == bookworm-updates\|* ]] || SUITE_PACKAGES+=("$entry")
    done
    build_suites "$SWITCH_REPO"
    chmod -R a+rX "$SWITCH_REPO"
    export SWITCH_REPO
}
teardown_file() {
    rm -rf -- "$SWITCH_REPO"
    teardown_suites
}

setup() {
    DPKG_STATUS=("jq|install ok installed|1.0-1" "curl|hold ok installed|1.0-1")
    make_suites_machine jq curl wget
    # The sources name one path, which points at one state or the other.
    ln -s "$SUITE_REPO" "$FIX/archive"
    sed -i "s|file:$SUITE_REPO |file:$FIX/archive |" "$FIX/apt/etc/sources.list"
}
teardown() {
    [[ -z ${SWITCHER-} ]] || kill "$SWITCHER" 2>/dev/null || true
    remove_machine
}

# switch_to DIR: the archive becomes DIR, and apt-get update reads it.
switch_to() {
    ln -sfn "$1" "$FIX/archive"
    # A newer Release, as an archive that publishes anew has: apt takes no
    # Release older than the one it has.
    sed -i "s/^Date: .*/Date: $(date -u -R)/" "$1"/dists/*/Release
    apt-get update -qq >/dev/null 2>>"$FIX/update-errors" || echo "apt-get update failed: $?" >>"$FIX/update-errors"
}

# report: the ordinary user's report, without its LISTS line (the time of
# the newest check, which each update moves on).
report() {
    as_nobody "$ENGINE" --machine-status | grep -v '^LISTS	'
}

@test "reports taken while apt-get update switches the lists are each one state or the other" {
    local state_a state_b out rc reports=0 a=0 b=0 deadline=$((SECONDS + 300))
    switch_to "$SUITE_REPO"
    state_a=$(report)
    switch_to "$SWITCH_REPO"
    state_b=$(report)
    # The two states differ where a list of -updates is missing.
    assert_equal "$(grep '	jq	' <<<"$state_a")" "PACKAGE	core	jq	UPDATE_AVAILABLE	1.0-1	2.0-1"
    assert_equal "$(grep '	jq	' <<<"$state_b")" "PACKAGE	core	jq	CURRENT	1.0-1	1.0-1"
    assert_equal "$(grep '	curl	' <<<"$state_a")" "PACKAGE	core	curl	HELD	1.0-1	1.1-1"

    local done=$FIX/switcher-done
    # A refresh holds the lists still while it downloads, then replaces
    # them: here a fraction of a second between the replacements.
    (
        for ((i = 0; i < 15; i++)); do
            switch_to "$SUITE_REPO"
            sleep 0.6
            switch_to "$SWITCH_REPO"
            sleep 0.3
        done
        : >"$done"
    ) 3>&- &
    SWITCHER=$!
    while [[ ! -e $done ]]; do
        ((SECONDS < deadline)) || fail "apt-get update did not finish switching the lists within 300 s"
        rc=0
        out=$(as_nobody "$ENGINE" --machine-status 2>&1) || rc=$?
        ((rc == 0)) || fail "report $reports exited $rc: $out"
        out=$(grep -v '^LISTS	' <<<"$out")
        reports=$((reports + 1))
        if [[ $out == "$state_a" ]]; then
            a=$((a + 1))
        elif [[ $out == "$state_b" ]]; then
            b=$((b + 1))
        else
            fail "report $reports is neither state: $out"
        fi
    done
    wait "$SWITCHER"
    SWITCHER=""
    [[ ! -s $FIX/update-errors ]] || echo "# $(cat "$FIX/update-errors")" >&3
    ((a > 0 && b > 0)) || fail "$reports reports while the lists switched: $a of the first state, $b of the second"
    echo "# $reports reports: $a of the first state, $b of the second" >&3
}
