# shellcheck disable=SC2034,SC2154,SC2317 # the libraries' state, set for them; bats' run sets $stderr; the stand-in is called by the library
# --updates' choice of names from the report's lines, with the reading
# replaced by a stand-in that gives a report.
load lib
load ../../../lib/catalogue.sh
load ../../../lib/machine.sh
load ../../../lib/plan.sh
load ../../../lib/updates.sh
load ../../../modules/common.sh

REPORT=(
    $'PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE\t1\t2'
    $'PACKAGE\tcore\tgit\tCURRENT\t1\t1'
    $'PACKAGE\tcore\theldpkg\tHELD\t1\t2'
    $'PACKAGE\tmedia\tgimp\tPHASED\t1\t2'
    $'PACKAGE\tmedia\tlibssl3\tUPDATE_AVAILABLE\t1\t1.1'
    $'PACKAGE\tcore\twget\tNOT_INSTALLED\t(none)\t1'
    $'PACKAGE\tsystem\ttzdata\tUPDATE_AVAILABLE\t2024a\t2025b'
    $'PACKAGE\tsystem\tlibsys\tUPDATE_AVAILABLE\t1\t1.2'
    $'SECURITY\tlibsys'
    $'SECURITY\theldpkg'
    $'SECURITY\tgimp'
    $'SECURITY\tlibssl3'
    $'LISTS\t1700000000'
    $'SUMMARY\tpackages=8'
)

setup() {
    define_module core "Core" curl git heldpkg wget
    define_module media "Media" gimp libssl3
    local name
    for name in curl git heldpkg wget gimp libssl3; do
        CATALOGUE+=("$name")
    done
    OWNER=([curl]=core [git]=core [heldpkg]=core [wget]=core [gimp]=media [libssl3]=media)
    # The reading, as the report gives it.
    judge_machine() {
        local -n judge_machine_out=$1
        judge_machine_out=("${REPORT[@]}")
    }
}

@test "update_names: the UPDATE_AVAILABLE records in report order; security ones alone; never held or phased" {
    local -a cases=(
        "all|curl libssl3 tzdata libsys"
        "security|libssl3 libsys"
    )
    local entry
    local -a names
    for entry in "${cases[@]}"; do
        update_names "${entry%%|*}" names
        assert_equal "${names[*]}" "${entry#*|}"
    done
}

@test "plan_updates plans the names as --packages does: by module, the system ones last" {
    plan_updates all
    assert_equal "${PLAN_MODULES[*]}|${PLAN_NAMES[*]}" "core media system|curl libssl3 tzdata libsys"
    assert_equal "${PLAN_ENTRIES[system]}" "tzdata libsys"
}

@test "plan_updates without updates says so and plans nothing" {
    REPORT=($'PACKAGE\tcore\tcurl\tCURRENT\t1\t1' $'PACKAGE\tcore\theldpkg\tHELD\t1\t2' $'SECURITY\theldpkg')
    local -a cases=("all|no updates to install" "security|no security updates to install")
    local entry
    for entry in "${cases[@]}"; do
        run plan_updates "${entry%%|*}"
        assert_success
        assert_output "Nothing to do: ${entry#*|}."
        plan_updates "${entry%%|*}" >/dev/null
        assert_equal "${#PLAN_NAMES[@]}|$SUMMARY_TEXT" "0|${entry#*|}"
    done
}
