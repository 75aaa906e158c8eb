# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/locks.sh
load ../../../lib/machine.sh
load ../../../lib/install.sh

@test "install_command: the call and its simulation, per mode, targets and half-installed packages" {
    LOCK_TIMEOUT=20
    TARGET=([curl]=curl [libfoo]=libfoo:i386 [mta]=exim4-daemon-light [half]=half)
    DPKG_STATE=([curl]=installed [libfoo]=installed [mta]="" [half]=half-installed)
    local -a command simulation
    install_command command simulation noninteractive curl libfoo mta
    assert_equal "$(quoted "${command[@]}")" "env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1 APT_LISTCHANGES_FRONTEND=none apt-get install -y --no-remove -o DPkg::Lock::Timeout=20 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold -- curl libfoo:i386 exim4-daemon-light"
    assert_equal "${simulation[*]}" "install --no-remove -- curl libfoo:i386 exim4-daemon-light"
    install_command command simulation interactive half
    assert_equal "$(quoted "${command[@]}")" "env -u DEBIAN_FRONTEND apt-get install -y --no-remove -o DPkg::Lock::Timeout=20 --reinstall -- half"
    assert_equal "${simulation[*]}" "install --no-remove --reinstall -- half"
}

@test "undone gives the names not yet done, in order" {
    local -a left
    OK=([b]=1 [d]=1)
    undone left a b c d
    assert_equal "${left[*]}" "a c"
}
