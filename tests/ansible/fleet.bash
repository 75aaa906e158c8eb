# shellcheck shell=bash
# A throwaway fleet for the Ansible tests and benchmark: Debian 12 roots made
# by tests/lib/debian_root.sh, each with /proc mounted (bash's process
# substitution in the engine needs /dev/fd) and the controller's resolv.conf,
# reached through Ansible's chroot connection as inventory hosts r1, r2, ...
#
# fleet_make DIR N   makes DIR/r1..rN, DIR/inventory and DIR/ansible.cfg
# fleet_remove       unmounts what fleet_make mounted and removes DIR
#
# Become goes through su: it is in every minbase root and asks root for no
# password, so the role's become really runs, without installing sudo.

FLEET_DIR=""
FLEET_MOUNTS=()

fleet_make() {
    local dir=$1 count=$2 lib i root
    lib=$(cd "${BASH_SOURCE[0]%/*}/../lib" && pwd)
    FLEET_DIR=$dir
    mkdir -p -- "$dir"
    {
        printf '[fleet]\n'
        for ((i = 1; i <= count; i++)); do
            printf 'r%d ansible_host=%s/r%d\n' "$i" "$dir" "$i"
        done
        printf '[fleet:vars]\nansible_connection=community.general.chroot\n'
        printf 'ansible_python_interpreter=/usr/bin/python3\nansible_become_method=su\n'
    } >"$dir/inventory"
    # The tests' own settings, whatever the machine's Ansible configuration says.
    printf '[defaults]\nforks = 3\nlocal_tmp = %s/ansible-tmp\nretry_files_enabled = false\nnocows = true\n[connection]\npipelining = true\n' \
        "$dir" >"$dir/ansible.cfg"
    export ANSIBLE_CONFIG="$dir/ansible.cfg"
    for ((i = 1; i <= count; i++)); do
        root=$dir/r$i
        "$lib/debian_root.sh" "$root"
        cp -- /etc/resolv.conf "$root/etc/resolv.conf"
        mount -t proc proc "$root/proc"
        FLEET_MOUNTS+=("$root/proc")
    done
}

fleet_remove() {
    local mount
    for mount in "${FLEET_MOUNTS[@]}"; do
        umount -- "$mount" || umount -l -- "$mount" || true
    done
    FLEET_MOUNTS=()
    if [[ -n $FLEET_DIR ]]; then
        rm -rf --one-file-system -- "$FLEET_DIR"
    fi
}
