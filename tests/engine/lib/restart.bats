# shellcheck disable=SC2034,SC2154,SC2016,SC2030,SC2031 # the libraries' state, set for them; bats' run sets $stderr; stand-ins' own $1
# Why the machine must restart: the judge's restart step on small dpkg
# listings, the restart section from a stand-in uname and reboot files, and
# needrestart's batch mode read from a stand-in.
load lib
load ../../../lib/machine.sh
load ../../../lib/restart.sh

setup() {
    DIR=$(mktemp -d)
}
teardown() { rm -rf -- "$DIR"; }

# restart_step AWK DPKG RESTART: the judge's RESTART lines for the sections.
restart_step() {
    printf '\037dpkg\n%s\n\037restart\n%s\n' "$2" "$3" | "$1" -v step=restart -f "$LIB_DIR/judge.awk"
}

image() { printf 'linux-image-%s\tinstall\t%s\t%s' "$1" "${2:-installed}" "${3:-1}"; }

@test "RESTART lines: a reboot asked for, and a newer kernel image of the running flavour alone" {
    local awk row tab=$'\t'
    local -a dpkg=(
        "$(image 6.1.0-18-amd64)"$'\n'"$(image 6.1.0-20-amd64)"
        "$(image 6.1.0-18-amd64)"$'\n'"$(image 6.1.0-21-cloud-amd64)"$'\n'"linux-image-amd64${tab}install${tab}installed${tab}6.1.80-1"
        "$(image 6.1.0-18-amd64)"$'\n'"$(image 6.1.0-20-amd64 half-configured)"$'\n'"$(image 6.1.0-22-amd64 config-files)"
        "$(image 6.1.0-9-amd64)"$'\n'"$(image 6.1.0-10-amd64)"
        "$(image 5.15.0-91-generic)"$'\n'"$(image 5.15.0-101-generic)"
        "$(image 6.1.0-20-amd64)"
        ""
    )
    local -a restart=(
        "running${tab}6.1.0-18-amd64"
        "running${tab}6.1.0-18-amd64"
        "running${tab}6.1.0-18-amd64"
        "running${tab}6.1.0-9-amd64"$'\n'"reboot${tab}1"
        "running${tab}5.15.0-91-generic"$'\n'"reboot${tab}1"$'\n'"pkg${tab}libc6"$'\n'"pkg${tab}dbus"$'\n'"pkg${tab}libc6"
        "running${tab}6.1.0-20-amd64"
        "running${tab}6.1.0-20-amd64"$'\n'"reboot${tab}1"$'\n'"pkg${tab}"
    )
    local -a expected=(
        "RESTART${tab}kernel 6.1.0-20-amd64 is installed, 6.1.0-18-amd64 is running"
        ""
        ""
        "RESTART${tab}requested by a package"$'\n'"RESTART${tab}kernel 6.1.0-10-amd64 is installed, 6.1.0-9-amd64 is running"
        "RESTART${tab}requested by libc6, dbus"$'\n'"RESTART${tab}kernel 5.15.0-101-generic is installed, 5.15.0-91-generic is running"
        ""
        "RESTART${tab}requested by a package"
    )
    for awk in mawk gawk; do
        # row, not i: bats-assert's helpers use an i of their own.
        for row in "${!dpkg[@]}"; do
            run --separate-stderr restart_step "$awk" "${dpkg[row]}" "${restart[row]}"
            assert_success
            assert_equal "$awk $row: $output" "$awk $row: ${expected[row]}"
        done
    done
}

@test "the restart section: the running kernel from uname, the reboot file and its packages" {
    local tab=$'\t' section
    mkdir "$DIR/bin"
    printf '#!/bin/sh\n[ "$1" = -r ] && echo 6.1.0-18-amd64\n' >"$DIR/bin/uname"
    chmod +x "$DIR/bin/uname"
    PATH=$DIR/bin:$PATH
    restart_section section "$DIR/reboot-required"
    assert_equal "$section" "running${tab}6.1.0-18-amd64"$'\n'
    : >"$DIR/reboot-required"
    restart_section section "$DIR/reboot-required"
    assert_equal "$section" "running${tab}6.1.0-18-amd64"$'\n'"reboot${tab}1"$'\n'
    printf 'libc6\n\ndbus' >"$DIR/reboot-required.pkgs"
    restart_section section "$DIR/reboot-required"
    assert_equal "$section" "running${tab}6.1.0-18-amd64"$'\n'"reboot${tab}1"$'\n'"pkg${tab}libc6"$'\n'"pkg${tab}dbus"$'\n'
}

@test "a failing uname ends the engine with a message" {
    failing_standin "$DIR/bin" uname 1
    run --separate-stderr restart_section section "$DIR/reboot-required"
    assert_failure "$EXIT_BROKEN"
    assert_equal "${stderr##*$'\n'}" "tarnwick: uname could not tell the running kernel's release (exit status 1)"
}

@test "needrestart's stale services, each with the command that restarts it; its failure is a warning" {
    local services
    mkdir "$DIR/bin"
    cat >"$DIR/bin/needrestart" <<'EOS'
#!/bin/sh
[ "$1" = -b ] || exit 9
printf 'NEEDRESTART-VER: 3.6\nNEEDRESTART-KCUR: 6.1.0-18-amd64\nNEEDRESTART-KSTA: 1\n'
printf 'NEEDRESTART-SVC: nginx.service\nNEEDRESTART-SVC: ssh.service\nNEEDRESTART-SESS: root @ session #2\n'
EOS
    chmod +x "$DIR/bin/needrestart"
    PATH=$DIR/bin:$PATH
    stale_services services
    assert_equal "$services" $'nginx.service\tsystemctl restart nginx.service\nssh.service\tsystemctl restart ssh.service\n'
    failing_standin "$DIR/bin2" needrestart 3
    run --separate-stderr stale_services services
    assert_success
    assert_equal "$stderr" "tarnwick: needrestart could not tell which services use old libraries (exit status 3)"
}
