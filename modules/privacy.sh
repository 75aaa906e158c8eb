# shellcheck shell=bash
# Privacy / Tor: the Tor daemon, its tools and bridges, and privacy helpers.
# torbrowser-launcher lives in Debian's contrib and Ubuntu's universe.
define_module privacy "Privacy / Tor" \
    tor torsocks obfs4proxy nyx torbrowser-launcher gnupg keepassxc mat2
module_services privacy tor
