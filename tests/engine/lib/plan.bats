# shellcheck disable=SC2034,SC2154,SC2004 # the libraries' state (associative arrays among it), set for them; bats' run sets $stderr
load lib
load ../../../lib/catalogue.sh
load ../../../lib/machine.sh
load ../../../lib/plan.sh
load ../../../modules/common.sh

setup() {
    define_module core "Core" curl git
    define_module development "Development" git 'gcc|clang'
    define_module media "Media" curl gimp
    local i name
    for i in "${!ENTRIES[@]}"; do
        split_entry "${ENTRIES[i]}" names
        for name in "${names[@]}"; do
            [[ -n ${OWNER[$name]-} ]] && continue
            OWNER[$name]=${ENTRY_MODULE[i]}
            CATALOGUE+=("$name")
        done
    done
}

@test "plan_modules keeps catalogue order and plans each name once, under its first module" {
    plan_modules media,development,core,media
    assert_equal "${PLAN_MODULES[*]}" "core development media"
    assert_equal "${PLAN_NAMES[*]}" "curl git gcc clang gimp"
    assert_equal "${PLAN_ENTRIES[core]}|${PLAN_ENTRIES[development]}|${PLAN_ENTRIES[media]}" "curl git|gcc|clang|gimp"
}

@test "plan faults end the engine with their own status and message" {
    local -a cases=(
        "modules|core,,media|2|tarnwick: empty entry in the list core,,media"
        "modules|core,bogus|3|tarnwick: unknown module key: bogus (known: ${TW_MODULE_KEYS[*]})"
        "packages|curl,Bad|3|tarnwick: not a valid Debian package name: Bad"
        "packages|curl,,git|2|tarnwick: empty entry in the list curl,,git"
    )
    local case kind list status message
    for case in "${cases[@]}"; do
        IFS='|' read -r kind list status message <<<"$case"
        run --separate-stderr "plan_$kind" "$list"
        assert_failure "$status"
        assert_equal "$stderr" "$message"
    done
}

@test "plan_packages takes a package dpkg has outside the catalogue, and refuses one it has not" {
    DPKG_ADMIN=$BATS_TEST_TMPDIR/admin
    mkdir -p "$DPKG_ADMIN/info" "$DPKG_ADMIN/updates"
    printf 'Package: localonly\nStatus: install ok installed\nVersion: 1\nArchitecture: all\nMaintainer: x\nDescription: x\n\n' \
        >"$DPKG_ADMIN/status"
    export DPKG_ADMINDIR=$DPKG_ADMIN
    plan_packages gimp,localonly,curl
    assert_equal "${PLAN_MODULES[*]}|${PLAN_NAMES[*]}|${PLAN_ENTRIES[system]}" "core media system|curl gimp localonly|localonly"
    run --separate-stderr plan_packages curl,ghost
    assert_failure 3
    assert_equal "$stderr" "tarnwick: package ghost is not covered by any module"
}
