#!/usr/bin/env bash
# dev/run.sh, dev/test.sh and dev/install.sh started by root in a project tree
# that belongs to an ordinary user: each stops before it builds or installs
# anything, tells to run it as that user, and leaves nothing of root's in the
# tree; dev/run.sh stops as well in a tree of root's inside a user's
# directory; and dev/test.sh's final look for files of another user finds
# them. The tree is a copy of this one (its tracked and untracked files, no
# build output) given to a user id of its own.
#
# Usage: test_root_in_user_tree.sh SOURCE_DIR
# Needs root (exits 77 without it; tests/as_root.sh gets it through sudo).
set -Eeuo pipefail

src=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "test_root_in_user_tree.sh runs the dev scripts as root: run it as root (skipped)" >&2
  exit 77
fi

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"
equals() { [ "$1" = "$2" ] || { printf '  got:  %s\n  want: %s\n' "$1" "$2"; return 1; }; }

tmp=$(mktemp -d /tmp/tarnwick-root-run.XXXXXX)
trap 'rm -rf -- "$tmp"' EXIT
chmod 0755 "$tmp"
tree=$tmp/tree
mkdir "$tree"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  tar -C "$src" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$tree" -xf -
owner=4242
chown -R "$owner:$owner" "$tree"

for script in dev/run.sh dev/test.sh dev/install.sh; do
  echo "# $script as root"
  # A deadline far below ctest's: a script that did not stop would build for minutes.
  rc=0
  out=$(cd "$tree" && timeout 120 "./$script" 2>&1) || rc=$?
  check "$script stops with status 1 (not 124: still running after 120 s)" equals "$rc" 1
  check "$script says to run it as the tree's owner" equals "$out" \
    "$script: this tree belongs to user $owner: run $script as $owner, not as root (it uses sudo where it needs root)"
  check "$script left nothing of root's in the tree" equals \
    "$(find "$tree" \( -uid 0 -o -gid 0 \) -printf '%P\n' | head -n 20)" ""
  check "$script made no build directory" test ! -e "$tree/build" -a ! -e "$tree/build-package"
done

# A tree of root's own in the user's home directory: the console run by root
# would refuse it all the same, so dev/run.sh stops there too.
echo "# dev/run.sh as root, in a tree of root's inside the user's directory"
mkdir "$tmp/home"
mv "$tree" "$tmp/home/tree"
chown -R 0:0 "$tmp/home/tree"
chown "$owner:$owner" "$tmp/home"
rc=0
out=$(cd "$tmp/home/tree" && timeout 120 ./dev/run.sh 2>&1) || rc=$?
check "dev/run.sh stops with status 1" equals "$rc" 1
check "dev/run.sh names the user's directory" equals "$out" \
  "dev/run.sh: this tree lies in $tmp/home, which belongs to user $owner: run dev/run.sh as $owner, not as root (it uses sudo where it needs root)"
check "dev/run.sh made no build directory" test ! -e "$tmp/home/tree/build"

# What dev/test.sh reports at its end: everything under the tree whose owner
# is not the tree's, however deep, and nothing else (a file of the owner in
# root's group is the owner's).
echo "# files_of_others"
# shellcheck source=dev/owner.sh
source "$src/dev/owner.sh"
mine=$tmp/mine
mkdir -p "$mine/build/tests" "$mine/build/by-root" "$mine/src"
: >"$mine/src/main.cpp"
: >"$mine/build/tests/wget-log"
: >"$mine/build/by-root/inner"
: >"$mine/build/root-group"
chown -R "$owner:$owner" "$mine"
check "a tree that is all the owner's has no files of others" equals "$(files_of_others "$mine")" ""
chown 0:0 "$mine/build/tests/wget-log"
chown -R 0:0 "$mine/build/by-root"
chown "$owner:0" "$mine/build/root-group"
check "files_of_others names root's files and directories, and only those" equals \
  "$(files_of_others "$mine" | sort)" \
  "$(printf '%s\n' "$mine/build/by-root" "$mine/build/by-root/inner" "$mine/build/tests/wget-log")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
