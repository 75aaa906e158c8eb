#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2016 # bats: run sets $stderr; stand-ins' own $1
# Whether the machine must restart, in the report and at the end of a run:
# the reboot file (tarnwick.conf's reboot_file, in the fixture), kernel
# images in dpkg's database against a stand-in uname, and needrestart.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() {
    DPKG_STATUS+=(
        "linux-image-6.1.0-18-amd64|install ok installed|6.1.76-1"
        "linux-image-6.1.0-20-amd64|install ok installed|6.1.80-1"
        "linux-image-6.1.0-21-rt-amd64|install ok installed|6.1.85-1"
    )
    make_machine
    STANDINS=$FIX/standins
    mkdir -p "$STANDINS"
    running 6.1.0-20-amd64
    PATH=$STANDINS:$PATH
}
teardown() { remove_machine; }

# running RELEASE: the stand-in uname says the running kernel is RELEASE.
running() {
    printf '#!/bin/sh\n[ "$1" = -r ] || exec /bin/uname "$@"\necho %s\n' "$1" >"$STANDINS/uname"
    chmod 0755 "$STANDINS/uname"
}

restart_lines() { sed -n 's/^RESTART\t//p' <<<"$output"; }

@test "the report's RESTART lines come after the records and before the summary" {
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$(restart_lines)" ""

    : >"$FIX/reboot-required"
    running 6.1.0-18-amd64
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$(restart_lines)" $'requested by a package\nkernel 6.1.0-20-amd64 is installed, 6.1.0-18-amd64 is running'
    assert_equal "$(grep -v '^PACKAGE' <<<"$output" | cut -f1 | uniq | tr '\n' ' ')" "RESTART SUMMARY "

    printf 'libc6\nlinux-image-6.1.0-20-amd64\n' >"$FIX/reboot-required.pkgs"
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$(restart_lines | head -n 1)" "requested by libc6, linux-image-6.1.0-20-amd64"
}

@test "an ordinary user gets the same RESTART lines, and the records are as without them" {
    local without
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    without=$output
    printf 'dbus\n' >"$FIX/reboot-required.pkgs"
    : >"$FIX/reboot-required"
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    assert_equal "$(restart_lines)" "requested by dbus"
    assert_equal "$(grep -v '^RESTART' <<<"$output")" "$without"
}

@test "a run that installed something ends its summary with the restart reasons and needrestart's services" {
    cat >"$STANDINS/needrestart" <<'EOS'
#!/bin/sh
[ "$1" = -b ] || exit 9
printf 'NEEDRESTART-VER: 3.6\nNEEDRESTART-SVC: nginx.service\n'
EOS
    chmod 0755 "$STANDINS/needrestart"
    printf 'libc6\n' >"$FIX/reboot-required.pkgs"
    : >"$FIX/reboot-required"
    run --separate-stderr "$ENGINE" --packages wget
    assert_success
    assert_equal "$(sed -n '/^Totals:/,$p' <<<"$output")" "\
Totals: installed 1, updated 0, already current 0, skipped 0, failed 0
Restart required: requested by libc6
Services that still use old libraries (needrestart):
  nginx.service: systemctl restart nginx.service"
}

@test "a run with nothing to install says nothing of a restart; a dry run neither" {
    : >"$FIX/reboot-required"
    run --separate-stderr "$ENGINE" --packages git
    assert_success
    refute_output --partial "Restart required"
    run --separate-stderr "$ENGINE" --dry-run --packages wget
    assert_success
    refute_output --partial "Restart required"
}
