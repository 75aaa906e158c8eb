#!/usr/bin/env bash
# The console's Fleet page against four throwaway Debian 12 roots
# (fleet.bash) and a host that cannot be reached: the window tests
# FleetRoots.* of WINDOW_TESTS, run under Xvfb with the inventory made here.
# Each root's sources are a small archive of three suites (no mirror is
# asked): r1 has nothing to update, r2 an update and a security update, r3 a
# half-configured package, r4 no package lists, so its engine fails.
#
# Usage: test_fleet_page.sh SOURCE_DIR WINDOW_TESTS
# Needs root (exits 77 otherwise), ansible, debootstrap, dpkg-dev and xvfb-run.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
window_tests=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "test_fleet_page.sh makes chroots and mounts /proc in them: run it as root (skipped)" >&2
  exit 77
fi
# shellcheck source=tests/ansible/fleet.bash
source "$src/tests/ansible/fleet.bash"
# build_suites of the engine's tests, which bats would load with its fixture.
load() { :; }
# shellcheck source=tests/engine/suites.bash
source "$src/tests/engine/suites.bash"

tmp=$(mktemp -d /var/tmp/tarnwick-fleet-page.XXXXXX)
fleet=$tmp/fleet
trap 'fleet_remove; rm -rf --one-file-system -- "$tmp"' EXIT
trap 'exit 130' INT TERM
export PYTHONDONTWRITEBYTECODE=1

echo "# making four Debian 12 roots"
fleet_make "$fleet" 4
# shellcheck disable=SC2034 # read by build_suites
SUITE_PACKAGES=(
  "bookworm|tw-plain|1.0" "bookworm|tw-secure|1.0" "bookworm|tree|1.0"
  "bookworm-updates|tw-plain|2.0" "bookworm-security|tw-secure|2.0"
)
build_suites "$tmp/suites"
for host in r1 r2 r3 r4; do
  root=$fleet/$host
  mkdir -p "$root/srv/tw"
  cp -a -- "$tmp/suites/." "$root/srv/tw/"
  suites=(bookworm)
  [ "$host" != r2 ] || suites+=(bookworm-updates bookworm-security)
  for suite in "${suites[@]}"; do
    printf 'deb [trusted=yes] file:/srv/tw %s main\n' "$suite"
  done >"$root/etc/apt/sources.list"
  rm -f "$root"/var/lib/apt/lists/*_*
  chroot "$root" apt-get update -qq >/dev/null
  chroot "$root" apt-get install -qq -y tw-plain=1.0 tw-secure=1.0 >/dev/null
done
# r3: dpkg left tree, a package of the engine's catalogue, half-configured.
chroot "$fleet/r3" apt-get install -qq -y tree=1.0 >/dev/null
sed -i '/^Package: tree$/,/^$/ s/^Status: install ok installed$/Status: install ok half-configured/' \
  "$fleet/r3/var/lib/dpkg/status"
# r4: no package lists; what its engine says then.
rm -f "$fleet"/r4/var/lib/apt/lists/*_*
cp -a -- "$src/tarnwick.sh" "$src/lib" "$src/modules" "$src/config" "$fleet/r4/tmp/"
if chroot "$fleet/r4" /tmp/tarnwick.sh --machine-status >/dev/null 2>"$fleet/r4.error"; then
  echo "the engine reported without package lists" >&2
  exit 1
fi
rm -rf -- "$fleet/r4/tmp/tarnwick.sh" "$fleet/r4/tmp/lib" "$fleet/r4/tmp/modules" "$fleet/r4/tmp/config"
printf '[away]\ngone ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=9\n' >>"$fleet/inventory"

TARNWICK_FLEET_INVENTORY=$fleet/inventory xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$window_tests" --gtest_filter='FleetRoots.*'
