#!/usr/bin/env bats
# shellcheck disable=SC2154 # run --separate-stderr sets $stderr
# The engine's own output does not depend on the caller's locale: in Turkish
# a bracket range [a-z] leaves out "i", in Latvian "y", yet every action gives
# the same lines and exit status as in C. apt still speaks the user's language.

load fixture

LOCALES=(tr_TR.UTF-8 lv_LV.UTF-8)

setup_file() {
    setup_repository
    # The locales are built here, from the definitions of Debian's "locales"
    # package, so that the test needs no locale installed system-wide.
    export LOCPATH=$BATS_FILE_TMPDIR/locales
    mkdir -p "$LOCPATH"
    local locale
    for locale in "${LOCALES[@]}"; do
        localedef -i "${locale%.*}" -f UTF-8 "$LOCPATH/$locale"
    done
    # Without the locales in effect this file would prove nothing.
    LC_ALL=tr_TR.UTF-8 bash -c '! [[ i =~ ^[a-z]$ ]]' || fail "tr_TR.UTF-8 is not in effect"
    LC_ALL=lv_LV.UTF-8 bash -c '! [[ y =~ ^[a-z]$ ]]' || fail "lv_LV.UTF-8 is not in effect"
}
teardown_file() { teardown_repository; }
setup() {
    make_machine
    # A name with "y" in the test catalogue, as "i" is in "git".
    printf 'define_module media "Media / Graphics" broken mediaok yank-me\n' >"$FIX/engine/modules/media.sh"
}
teardown() { remove_machine; }

# outcome LOCALE ENGINE ARGUMENT...: the exit status, standard output and
# error output of the engine run with LC_ALL=LOCALE, without the lines of
# apt's own simulation (indented by four blanks), which are in the user's
# language.
outcome() {
    local locale=$1 out err rc=0
    shift
    out=$(env LC_ALL="$locale" "$@" 2>"$FIX/stderr") || rc=$?
    err=$(cat "$FIX/stderr")
    printf 'status %s\n%s\n--\n%s\n' "$rc" "$(grep -v '^    ' <<<"$out")" "$err"
}

@test "every action gives the same lines and status in Turkish and Latvian as in C" {
    local engine args locale expected
    local -a actions=(
        "$ENGINE|--machine-status"
        "$ENGINE_SOURCE/tarnwick.sh|--machine-status"
        "$ENGINE_SOURCE/tarnwick.sh|--list-modules"
        "$ENGINE|--list-profiles"
        "$ENGINE|--help"
        "$ENGINE|--dry-run --modules core,development,python,node,networking,databases,media"
        "$ENGINE|--dry-run --packages git,heldpkg,yank-me,mediaok,broken"
        "$ENGINE|--dry-run --packages Git"
        "$ENGINE|--dry-run --packages zsh"
        "$ENGINE|--modules nosuch"
    )
    local action
    for action in "${actions[@]}"; do
        engine=${action%%|*} args=${action#*|}
        # shellcheck disable=SC2086 # the arguments, blank-separated
        expected=$(outcome C "$engine" $args)
        [[ $expected == "status "[0-3]$'\n'* ]] || fail "$args in C: $expected"
        for locale in "${LOCALES[@]}"; do
            # shellcheck disable=SC2086 # the arguments, blank-separated
            assert_equal "$(outcome "$locale" "$engine" $args)" "$expected"
        done
    done
}

# What apt says stays in the user's language: the simulation of a dry run,
# and apt itself in a real run (a hook shows the locale apt runs in).
@test "apt speaks the user's language in a dry run and in a real run" {
    run --separate-stderr env LC_ALL=tr_TR.UTF-8 "$ENGINE" --dry-run --packages wget
    assert_success
    assert_line "    Paket listeleri okunuyor..."
    assert_line "  would be installed: wget"

    # shellcheck disable=SC2016 # expanded by the hook's shell
    printf 'DPkg::Pre-Invoke { "echo apt runs in LC_ALL=${LC_ALL-unset} LANG=${LANG-unset}"; };\n' \
        >"$FIX/apt/etc/apt.conf.d/locale-hook"
    run --separate-stderr env LC_ALL=tr_TR.UTF-8 "$ENGINE" --packages wget
    assert_success
    assert_line "apt runs in LC_ALL=tr_TR.UTF-8 LANG=${LANG-unset}"
    run --separate-stderr env -u LC_ALL LANG=lv_LV.UTF-8 "$ENGINE" --packages mediaok
    assert_success
    assert_line "apt runs in LC_ALL=unset LANG=lv_LV.UTF-8"
}
