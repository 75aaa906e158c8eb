# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
# The reading of the machine against the hermetic apt/dpkg world: one
# moment, or a failure of its own.
load lib
load ../../../lib/machine.sh
load ../fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() {
    make_machine
    DPKG_ADMIN=$DPKG_ADMINDIR
}
teardown() {
    [[ -z ${TOUCHER-} ]] || kill "$TOUCHER" 2>/dev/null || true
    remove_machine
}

@test "a reading that sees dpkg's database change reads again, and gives up with its own status when it never rests" {
    local -a lines
    read_machine curl wget
    assert_equal "${STATE[curl]} ${STATE[wget]} $MACHINE_PARTLY" "UPDATE_AVAILABLE NOT_INSTALLED 0"
    REREAD_SECONDS=2
    while :; do
        touch "$DPKG_ADMIN/status"
        sleep 0.01
    done &
    TOUCHER=$!
    run --separate-stderr judge_machine lines "" curl
    assert_failure 9
    assert_equal "$stderr" "tarnwick: the package lists kept changing for 2 s; try again"
    kill "$TOUCHER"
    TOUCHER=""
    judge_machine lines "" curl
    assert_equal "${lines[*]}" $'curl\tUPDATE_AVAILABLE\t7.88.1-10\t7.88.1-10+deb12u8\tcurl\tinstalled\t'
}

@test "apt-cache failing once is read again and gives the same answer; failing every time ends with status 5" {
    local -a first second
    judge_machine first "" curl git ghost
    local dir=$BATS_TEST_TMPDIR/bin real
    real=$(command -v apt-cache)
    mkdir -p "$dir"
    printf '#!/bin/bash\nif [[ ! -e %s/failed ]]; then : >%s/failed; exit 100; fi\nexec %s "$@"\n' "$dir" "$dir" "$real" >"$dir/apt-cache"
    chmod +x "$dir/apt-cache"
    PATH=$dir:$PATH judge_machine second "" curl git ghost
    assert_equal "${second[*]}" "${first[*]}"
    failing_standin "$dir" apt-cache 100
    run --separate-stderr judge_machine second "" curl
    assert_failure 5
    assert_equal "${stderr##*$'\n'}" "tarnwick: apt-cache could not read the package lists (exit status 100)"
}

@test "read_names gives read_machine's answer for each name, asking dpkg about those names alone" {
    local -a names=(curl git wget heldpkg epochless epochup oldtool goneconf unknownsel localonly ghost)
    local name dir=$BATS_TEST_TMPDIR/bin real
    read_machine "${names[@]}"
    local -A expected=()
    for name in "${names[@]}"; do
        expected[$name]="${STATE[$name]}|${INSTALLED[$name]-unset}|${CANDIDATE[$name]-unset}|${TARGET[$name]}|${DPKG_STATE[$name]}|${WHY[$name]}"
    done
    STATE=() INSTALLED=() CANDIDATE=() TARGET=() DPKG_STATE=() WHY=()
    real=$(command -v dpkg-query)
    mkdir -p "$dir"
    printf '#!/bin/bash\nprintf "%%s\\n" "$*" >>%s/calls\nexec %s "$@"\n' "$dir" "$real" >"$dir/dpkg-query"
    chmod +x "$dir/dpkg-query"
    PATH=$dir:$PATH read_names "${names[@]}"
    for name in "${names[@]}"; do
        assert_equal "$name ${STATE[$name]}|${INSTALLED[$name]-unset}|${CANDIDATE[$name]-unset}|${TARGET[$name]}|${DPKG_STATE[$name]}|${WHY[$name]}" \
            "$name ${expected[$name]}"
    done
    assert_equal "$MACHINE_PARTLY" 0
    # dpkg-query asked about the names and their instances, never about every package.
    refute grep -F -- "-- *" "$dir/calls"
    assert grep -F -- "-- curl curl:* git git:*" "$dir/calls"
    # A failing dpkg-query ends the reading, as it ends read_machine.
    failing_standin "$dir" dpkg-query 2
    run --separate-stderr read_names curl
    assert_failure 5
    assert_regex "$stderr" "^tarnwick: dpkg-query could not read the package database in .* \(exit status 2\)"
}
