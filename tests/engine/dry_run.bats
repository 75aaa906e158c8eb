#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# --dry-run: shows exactly what a real run would do, with apt's simulation,
# needs no root and changes nothing.

load fixture

REPOSITORY+=("tool-a 1.0-1 libshared" "tool-b 1.0-1 libshared" "libshared 1.0-1")

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

NONINTERACTIVE="env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1 APT_LISTCHANGES_FRONTEND=none apt-get install -y --no-remove -o DPkg::Lock::Timeout=20 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold --"
INTERACTIVE="env -u DEBIAN_FRONTEND apt-get install -y --no-remove -o DPkg::Lock::Timeout=20 --"

@test "a dry run of modules, as an ordinary user, plans every step and changes nothing" {
    local before
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --dry-run --modules databases,core
    assert_success
    assert_equal "$(snapshot)" "$before"
    [[ ! -e $FIX/log ]] || fail "a dry run wrote a log"

    assert_line "would run: apt-get update --error-on=any"
    # Catalogue order, whatever the order asked for.
    assert_equal "$(grep '^== ' <<<"$output")" $'== Core Tools (core)\n== MySQL + phpMyAdmin (databases)'
    assert_line "  skipped, not in the package repositories: ghost"
    assert_line "  skipped, held: heldpkg"
    assert_line "  already current: git"
    assert_line "  to install: wget"
    assert_line "  to update: curl"
    # Of the alternatives only the one the archive offers is installed; one
    # apt call installs what all modules need, but the interactive package
    # gets an apt call of its own; one simulation shows them together.
    assert_line "  not needed: dbserver-a (dbserver-b is used in its place)"
    assert_line "  would run: $NONINTERACTIVE curl wget dbserver-b"
    assert_line "  would run: $INTERACTIVE webadmin"
    assert_equal "$(grep -c "apt's simulation:" <<<"$output")" 1
    assert_line "    1 upgraded, 3 newly installed, 0 to remove and 2 not upgraded."
    assert_line "    Inst curl [7.88.1-10] (7.88.1-10+deb12u8 localhost [all])"
    assert_line "    Inst wget (1.21.3-1 localhost [all])"
    assert_line "    Inst webadmin (5.0-1 localhost [all])"
    assert_line "  service tarnwick-test-no-such-db: not installed"
    assert_line "  would be installed: wget, dbserver-b, webadmin"
    assert_line "  would be skipped: ghost (not in the package repositories), heldpkg (held)"
    assert_line "Totals: would be installed 3, would be updated 1, already current 1, would be skipped 2, would have failed 0"
}

@test "a dry run of packages, as root, foresees a failure without touching the machine" {
    local before
    before=$(snapshot)
    run --separate-stderr "$ENGINE" --dry-run --packages webadmin,broken,mediaok,wget
    assert_failure 1
    assert_equal "$(snapshot)" "$before"
    [[ ! -e $FIX/log ]] || fail "a dry run wrote a log"

    assert_equal "$(grep '^== ' <<<"$output")" $'== Core Tools (core)\n== MySQL + phpMyAdmin (databases)\n== Media / Graphics (media)'
    assert_line "  would run: $NONINTERACTIVE wget broken mediaok"
    assert_line "  would run: $INTERACTIVE webadmin"
    assert_line "  the combined install failed (exit status 100); module by module:"
    assert_line "     broken : Depends: nowhere-to-be-found but it is not installable"
    assert_line "  would run: $NONINTERACTIVE broken mediaok"
    assert_line "  would run: $NONINTERACTIVE mediaok"
    assert_line "  would be installed: wget, webadmin, mediaok"
    assert_line "  would have failed: broken"
}

# Two modules whose packages share a dependency, and a later module that
# lists a package an earlier one pulls in: the dry run counts each package
# once, where the real run installs it, and its figures are the real run's.
@test "a dry run's figures are those of the real run it previews" {
    printf 'define_module core "Core Tools" tool-a\n' >"$FIX/engine/modules/core.sh"
    printf 'define_module development "Development" tool-b\n' >"$FIX/engine/modules/development.sh"
    printf 'define_module python "Python" libshared wget\n' >"$FIX/engine/modules/python.sh"
    run --separate-stderr "$ENGINE" --dry-run --modules core,development,python
    assert_success
    local dry=$output
    assert_line --regexp "^    0 upgraded, 4 newly installed, 0 to remove and [0-9]+ not upgraded\.\$"
    assert_line "  would be installed: tool-a, tool-b, libshared, wget"
    assert_line "Totals: would be installed 4, would be updated 0, already current 0, would be skipped 0, would have failed 0"

    run --separate-stderr "$ENGINE" --modules core,development,python
    assert_success
    assert_equal "$(grep -c 'running: .*apt-get install' <<<"$output")" 1
    assert_line "  installed: tool-a, tool-b, libshared, wget"
    assert_equal "$(grep '^Totals: ' <<<"$output")" "$(grep '^Totals: ' <<<"$dry" | sed -e 's/would be //g' -e 's/would have //')"
    assert_equal "$(installed_version libshared)" "1.0-1"
}
