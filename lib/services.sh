# shellcheck shell=bash
# The services that a module names: their state after a run.

# service_state NAME: prints the state, "not installed" when there is no such
# service; works with systemd and with SysV init scripts.
service_state() {
    local name=$1 state rc=0
    if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
        state=$(systemctl show -p LoadState --value -- "$name.service" 2>/dev/null) || state=""
        if [[ $state == not-found || -z $state ]]; then
            printf 'not installed'
            return 0
        fi
        state=$(systemctl is-active -- "$name.service" 2>/dev/null) || true
        printf '%s' "${state:-unknown}"
    elif [[ -x /etc/init.d/$name ]]; then
        "/etc/init.d/$name" status >/dev/null 2>&1 </dev/null || rc=$?
        case $rc in
            0) printf 'running' ;;
            3) printf 'stopped' ;;
            *) printf 'unknown (status check exited %s)' "$rc" ;;
        esac
    else
        printf 'not installed'
    fi
}

# report_services SERVICE...: a line for each (a service may be "a|b": the
# first one present).
report_services() {
    local spec name state chosen
    local -a names
    for spec; do
        split_entry "$spec" names
        chosen=${names[0]} state='not installed'
        for name in "${names[@]}"; do
            state=$(service_state "$name")
            if [[ $state != 'not installed' ]]; then
                chosen=$name
                break
            fi
        done
        say "  service $chosen: $state"
    done
}
