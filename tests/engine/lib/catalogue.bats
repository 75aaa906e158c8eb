# shellcheck disable=SC2034,SC2154,SC2016 # the libraries' state, set for them; bats' run sets $stderr; inner scripts in single quotes
load lib
load ../../../lib/catalogue.sh
load ../../../modules/common.sh

@test "check_list gives the distinct items in order, or the first fault and its index" {
    local known=$'curl\ngit\nwget' case list status want rc
    local -a got cases=(
        "curl|0|curl"
        "git,curl,git,wget|0|git curl wget"
        "curl,,git|1|empty 2"
        "curl,Git|1|invalid 2"
        "curl,ghost,Bad|1|unknown 2"
        ",curl|1|empty 1"
        "curl,|1|empty 2"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r list status want <<<"$case"
        rc=0
        check_list "$list" '^[a-z0-9][a-z0-9+.-]+$' "$known" got || rc=$?
        assert_equal "$list: $rc ${got[*]}" "$list: $status $want"
    done
}

@test "check_list takes a list of known names far beyond one argument's limit" {
    local known list
    local -a got
    known=$(seq -f 'pkg-%06g' 1 40000)
    list=pkg-039999,pkg-000001
    check_list "$list" '^[a-z0-9][a-z0-9+.-]+$' "$known" got
    assert_equal "${got[*]}" "pkg-039999 pkg-000001"
}

@test "check_list ends the engine when awk fails, naming awk" {
    failing_standin "$BATS_TEST_TMPDIR/bin" awk 2
    local -a got
    run --separate-stderr check_list curl '^[a-z]+$' curl got
    assert_failure 7
    assert_equal "${stderr##*$'\n'}" "tarnwick: awk failed while checking the list curl (exit status 2)"
}

@test "split_commas keeps empty items; split_entry splits alternatives" {
    local -a items
    split_commas "a,,b," items
    assert_equal "${#items[@]} ${items[*]}" "4 a  b "
    split_entry 'firefox-esr|firefox' items
    assert_equal "${items[*]}" "firefox-esr firefox"
    split_commas '*' items
    assert_equal "${items[*]}" "*"
}

@test "load_catalogue reads every module file and names the first module with a bad name" {
    local dir=$BATS_TEST_TMPDIR/engine key
    mkdir -p "$dir/modules"
    for key in "${TW_MODULE_KEYS[@]}"; do
        printf 'define_module %s "Label %s"\n' "$key" "$key" >"$dir/modules/$key.sh"
    done
    printf 'define_module core "Core" curl "ab|curl" git\ninteractive_packages git\nmodule_services core "x|y"\n' >"$dir/modules/core.sh"
    load_catalogue "$dir"
    assert_equal "${CATALOGUE[*]} | ${ENTRIES[*]} | ${OWNER[ab]} ${INTERACTIVE[git]} ${MODULE_SERVICES[core]}" \
        "curl ab git | curl ab|curl git | core 1 x|y"
    printf 'define_module media "Media" Bad_Name\n' >"$dir/modules/media.sh"
    run --separate-stderr bash -c 'source "$1/output.sh" && source "$1/catalogue.sh" && source "$1/../modules/common.sh" && load_catalogue "$2"' \
        _ "$LIB_DIR" "$dir"
    assert_failure 7
    assert_equal "$stderr" "tarnwick: module media lists an invalid package name: Bad_Name"
}
