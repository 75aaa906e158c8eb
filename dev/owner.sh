# shellcheck shell=bash
# Sourced by the dev/ scripts that build in the project tree.
#
# refuse_root_in_foreign_tree ROOT SCRIPT: stops SCRIPT, before it builds or
# installs anything, when it runs as root in a tree that belongs to another
# user. Root would leave build directories there that the tree's owner cannot
# replace, and the console would refuse to run an engine that is not root's
# or the user's own anyway.
refuse_root_in_foreign_tree() {
  local root=$1 script=$2 uid name
  [ "$(id -u)" -eq 0 ] || return 0
  uid=$(stat -c %u -- "$root")
  [ "$uid" -ne 0 ] || return 0
  name=$(stat -c %U -- "$root")
  [ "$name" != UNKNOWN ] || name=$uid
  echo "$script: this tree belongs to user $name: run $script as $name, not as root (it uses sudo where it needs root)" >&2
  exit 1
}
