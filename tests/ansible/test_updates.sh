#!/usr/bin/env bash
# The role's tarnwick_updates against a throwaway Debian 12 root
# (fleet.bash) whose sources are a small archive of three suites: an update
# in bookworm-updates and one in bookworm-security, for two packages
# installed from bookworm. What the role refuses is checked always; the runs
# need the engine's --updates, and the test is skipped (77) after those
# checks while tarnwick.sh --help does not list it.
#
# Usage: test_updates.sh SOURCE_DIR
# Needs root (exits 77 otherwise), ansible, debootstrap, dpkg-dev and the Debian mirror.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "test_updates.sh makes a chroot and mounts /proc in it: run it as root (skipped)" >&2
  exit 77
fi
# shellcheck source=tests/ansible/fleet.bash
source "$src/tests/ansible/fleet.bash"
# build_suites of the engine's tests, which bats would load with its fixture.
load() { :; }
# shellcheck source=tests/engine/suites.bash
source "$src/tests/engine/suites.bash"
# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"
# shellcheck source=tests/ansible/plays.bash
source "$src/tests/ansible/plays.bash"

tmp=$(mktemp -d /var/tmp/tarnwick-updates-test.XXXXXX)
fleet=$tmp/fleet
trap 'fleet_remove; rm -rf --one-file-system -- "$tmp"' EXIT
trap 'exit 130' INT TERM
PLAY_DIR=$tmp
PLAY_INVENTORY=$fleet/inventory

in_root() {
  chroot "$fleet/r1" "$@"
}

version() {
  # shellcheck disable=SC2016 # dpkg-query's own format field
  in_root dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

echo "# making a Debian 12 root"
fleet_make "$fleet" 1
# shellcheck disable=SC2034 # read by build_suites
SUITE_PACKAGES=(
  "bookworm|tw-plain|1.0" "bookworm|tw-secure|1.0"
  "bookworm-updates|tw-plain|2.0" "bookworm-security|tw-secure|2.0"
)
build_suites "$fleet/r1/srv/tw"
for suite in bookworm bookworm-updates bookworm-security; do
  printf 'deb [trusted=yes] file:/srv/tw %s main\n' "$suite"
done >"$fleet/r1/etc/apt/sources.list"
in_root apt-get update -qq >/dev/null
in_root apt-get install -qq -y tw-plain=1.0 tw-secure=1.0 >/dev/null

# --- What the role refuses -------------------------------------------------------------
play bogus -e tarnwick_updates=everything "$src/ansible/provision.yml"
check "an unknown tarnwick_updates: the play fails" equals "$PLAY_RC" 2
check "an unknown tarnwick_updates: the host fails with what may be set" \
  grep -q 'tarnwick_updates (all or security)' "$OUT"
play both -e tarnwick_updates=all -e tarnwick_packages=tree "$src/ansible/provision.yml"
check "tarnwick_updates with tarnwick_packages: the play fails" equals "$PLAY_RC" 2
check "refused runs changed nothing" equals "$(version tw-plain) $(version tw-secure)" "1.0 1.0"

if ! "$src/tarnwick.sh" --help | grep -q -- '--updates'; then
  echo "# SKIP: the engine has no --updates yet (tarnwick.sh --help does not list it); the runs need it"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] || exit 1
  exit 77
fi

# --- Check mode, then the security updates, then all ---------------------------------
play check --check -e tarnwick_updates=security "$src/ansible/provision.yml"
check "check mode: the play succeeds" equals "$PLAY_RC" 0
check "check mode: it says a real run would change the host" equals "$(recap r1)" "changed=1 failed=0"
check "check mode: nothing changed" equals "$(version tw-plain) $(version tw-secure)" "1.0 1.0"

play security -e tarnwick_updates=security "$src/ansible/provision.yml"
check "security: the play succeeds" equals "$PLAY_RC" 0
check "security: only the security update is installed" equals "$(version tw-plain) $(version tw-secure)" "1.0 2.0"

play all -e tarnwick_updates=all "$src/ansible/provision.yml"
check "all: the play succeeds" equals "$PLAY_RC" 0
check "all: the other update is installed too" equals "$(version tw-plain) $(version tw-secure)" "2.0 2.0"

play status "$src/ansible/status.yml"
check "status: the host reports no update left" equals \
  "$(awk -F'\t' '$1 == "PACKAGE" && $4 == "UPDATE_AVAILABLE" {print $3}' "$tmp/reports/r1.tsv")" ""

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
