# shellcheck shell=bash
# hermetic_apt_conf APT_DIR ROOT STATUS ARCHITECTURES [DPKG_OPTION...]: prints
# an apt configuration that shuts the host's own configuration out: apt's
# state, cache, sources and preferences live under APT_DIR, dpkg's status
# database is STATUS, and dpkg installs into ROOT and logs to
# APT_DIR/log/dpkg.log, with any further DPKG_OPTIONs. ARCHITECTURES is a
# space-separated list, the native one first. With APT_CONFIG pointing at the
# result (and DPKG_ADMINDIR at STATUS's directory), the real apt-get,
# apt-cache, dpkg-query and dpkg reach only this world.
hermetic_apt_conf() {
    local apt=$1 root=$2 status=$3 arch option
    local -a archs
    read -r -a archs <<<"$4"
    shift 4
    cat <<CONF
Dir "$apt/";
Dir::State "$apt/state/";
Dir::State::lists "$apt/state/lists/";
Dir::State::status "$status";
Dir::Cache "$apt/cache/";
Dir::Etc "$apt/etc/";
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$apt/etc/apt.conf.d/";
Dir::Etc::sourcelist "$apt/etc/sources.list";
Dir::Etc::sourceparts "$apt/etc/sources.list.d/";
Dir::Etc::preferences "/dev/null";
Dir::Etc::preferencesparts "$apt/etc/preferences.d/";
Dir::Log "$apt/log/";
APT::Sandbox::User "root";
APT::Architecture "${archs[0]}";
CONF
    printf 'APT::Architectures {'
    for arch in "${archs[@]}"; do printf ' "%s";' "$arch"; done
    printf ' };\nDPkg::Options { "--root=%s"; "--log=%s/log/dpkg.log";' "$root" "$apt"
    for option; do printf ' "%s";' "$option"; done
    printf ' };\n'
}
