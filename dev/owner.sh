# shellcheck shell=bash
# Sourced by the dev/ scripts that build in the project tree.
#
# refuse_root_in_foreign_tree ROOT SCRIPT: stops SCRIPT, before it builds or
# installs anything, when it runs as root in a tree that belongs to another
# user, or that lies in another user's directory. Root would leave build
# directories there that the user cannot replace, and the console, run by
# root, refuses an engine that anyone but root could have changed anyway.
refuse_root_in_foreign_tree() {
  local root=$1 script=$2 dir uid name
  [ "$(id -u)" -eq 0 ] || return 0
  dir=$root
  while :; do
    uid=$(stat -c %u -- "$dir")
    if [ "$uid" -ne 0 ]; then
      name=$(stat -c %U -- "$dir")
      [ "$name" != UNKNOWN ] || name=$uid
      if [ "$dir" = "$root" ]; then
        echo "$script: this tree belongs to user $name: run $script as $name, not as root (it uses sudo where it needs root)" >&2
      else
        echo "$script: this tree lies in $dir, which belongs to user $name: run $script as $name, not as root (it uses sudo where it needs root)" >&2
      fi
      exit 1
    fi
    [ "$dir" != / ] || return 0
    dir=$(dirname -- "$dir")
  done
}

# files_of_others ROOT: prints the path of every file and directory under ROOT
# (ROOT itself included) whose owner is not ROOT's owner, one a line.
files_of_others() {
  local root=$1
  find "$root" ! -uid "$(stat -c %u -- "$root")" -print
}
