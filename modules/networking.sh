# shellcheck shell=bash
# Networking / Diagnostics: addressing, routes, DNS, scans and captures.
# Older Ubuntu releases ship dig and nslookup as dnsutils.
define_module networking "Networking / Diagnostics" \
    iproute2 iputils-ping traceroute mtr-tiny 'bind9-dnsutils|dnsutils' \
    net-tools netcat-openbsd nmap tcpdump whois iperf3 ethtool openssh-client curl
