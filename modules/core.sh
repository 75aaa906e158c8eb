# shellcheck shell=bash
# Core Tools: what any workstation needs from its first login.
define_module core "Core Tools" \
    ca-certificates curl wget gnupg git vim nano less man-db bash-completion \
    htop tmux tree jq zip unzip rsync lsb-release software-properties-common
