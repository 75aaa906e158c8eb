#!/usr/bin/env bash
# The Ansible role and playbooks against a fleet of three throwaway Debian 12
# roots (fleet.bash): check mode, a dry run from a role under a hostile path,
# real runs, a held package, a failed swap of the engine, broken package lists,
# a failed install, a second run without change, and the status table.
#
# Usage: test_fleet.sh SOURCE_DIR
# Needs root (exits 77 otherwise), ansible, debootstrap and the Debian mirror.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "test_fleet.sh makes chroots and mounts /proc in them: run it as root (skipped)" >&2
  exit 77
fi
# shellcheck source=tests/ansible/fleet.bash
source "$src/tests/ansible/fleet.bash"

tmp=$(mktemp -d /var/tmp/tarnwick-fleet-test.XXXXXX)
fleet=$tmp/fleet
trap 'fleet_remove; rm -rf --one-file-system -- "$tmp"' EXIT
trap 'exit 130' INT TERM
hosts=(r1 r2 r3)

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"

# shellcheck source=tests/ansible/plays.bash
source "$src/tests/ansible/plays.bash"
PLAY_DIR=$tmp
PLAY_INVENTORY=$fleet/inventory

summary() {
  local IFS=$'\n'
  printf '%s' "Summary:$IFS$*"
}

in_root() {
  local host=$1
  shift
  chroot "$fleet/$host" "$@"
}

installed() {
  # shellcheck disable=SC2016 # dpkg-query's own format fields
  in_root "$1" dpkg-query -W -f='${db:Status-Status}' "$2" 2>/dev/null || true
}

dpkg_digests() {
  local host
  for host in "${hosts[@]}"; do sha256sum <"$fleet/$host/var/lib/dpkg/status"; done
}

echo "# making three Debian 12 roots"
fleet_make "$fleet" 3
in_root r3 apt-mark hold zip >/dev/null
provision=(-e "tarnwick_packages=tree,unzip,zip" "$src/ansible/provision.yml")

# r2's /bin/sh notes the length of the longest argument of each shell it
# starts: every command Ansible runs there, and the script it carries.
rm -- "$fleet/r2/bin/sh"
cat >"$fleet/r2/bin/sh" <<'EOF'
#!/bin/dash
longest=0
for arg do
    [ "${#arg}" -le "$longest" ] || longest=${#arg}
done
echo "$longest" >>/tmp/sh-arguments
exec /bin/dash "$@"
EOF
chmod 0755 "$fleet/r2/bin/sh"

# The longest argument a shell on r2 got since the last call.
longest_argument() {
  sort -n "$fleet/r2/tmp/sh-arguments" | tail -n 1
  : >"$fleet/r2/tmp/sh-arguments"
}

# A copy of the role and the engine under a path that holds spaces and
# template text, with an engine made larger than one argument may be (the
# kernel allows 128 KiB), used by a playbook like the one Save Playbook writes.
hostile="$tmp/role dir/{{ lookup('pipe', 'touch pwned') }}"
mkdir -p -- "$hostile"
cp -a -- "$src/tarnwick.sh" "$src/modules" "$src/lib" "$src/config" "$src/ansible" "$hostile/"
head -c 262144 /dev/urandom >"$hostile/config/padding.bin"
cat >"$tmp/hostile.yml" <<EOF
- hosts: all
  gather_facts: false
  vars:
    tarnwick_packages: [tree, unzip, zip]
    tarnwick_dry_run: true
  roles:
    - role: !unsafe "$hostile/ansible/roles/tarnwick"
EOF
# Whether a lookup in a path ran: it would have made a file "pwned" where
# ansible-playbook runs or in a playbook's or role's directory.
pwned() {
  find "$tmp" -path "$fleet" -prune -o -name pwned -print
}

# --- Dry runs: check mode, and tarnwick_dry_run outside it -----------------------------
# dry_run NAME CHANGED ARGS...: a dry run of tree, unzip and zip on every host
# that changes nothing and reports CHANGED in the recap.
dry_run() {
  local name=$1 changed=$2 host before
  shift 2
  before=$(dpkg_digests)
  play "${name// /-}" "$@"
  check "$name: the play succeeds" equals "$PLAY_RC" 0
  check "$name: no dpkg status file changed" equals "$(dpkg_digests)" "$before"
  for host in "${hosts[@]}"; do
    check "$name: no engine installed on $host" test ! -e "$fleet/$host/usr/local/lib/tarnwick"
    check "$name: $host reports $changed" equals "$(recap "$host")" "$changed failed=0"
  done
  local dry_all="Totals: would be installed 3, would be updated 0, already current 0, would be skipped 0, would have failed 0"
  for host in r1 r2; do
    check "$name: $host shows its dry-run summary" equals "$(shown "$host")" \
      "$(summary "  would be installed: tree, zip, unzip" "$dry_all")"
  done
  check "$name: r3 shows its dry-run summary with the held package" equals "$(shown r3)" \
    "$(summary "  would be installed: tree, unzip" "  would be skipped: zip (held)" \
      "Totals: would be installed 2, would be updated 0, already current 0, would be skipped 1, would have failed 0")"
  check "$name: no argument of a command on r2 is longer than 512 bytes" test "$(longest_argument)" -le 512
}

# Under --check "changed" says what a real run would change, as Ansible's own
# modules do; a dry run outside check mode changes nothing and says so.
dry_run "check mode" changed=1 --check "${provision[@]}"
dry_run "dry run from a hostile path" changed=0 "$tmp/hostile.yml"
check "dry run from a hostile path: the template text in the path ran nothing" \
  equals "$(pwned)" ""

# --- A real run: everything installed, the held package skipped ------------------------
play install "${provision[@]}"
check "real run: the play succeeds" equals "$PLAY_RC" 0
for host in "${hosts[@]}"; do
  check "real run: $host has tree and unzip" equals "$(installed "$host" tree) $(installed "$host" unzip)" \
    "installed installed"
  check "real run: $host reports a change" test "$(recap "$host")" != "changed=0 failed=0"
  check "real run: the engine on $host is root's, its entry script executable" equals \
    "$(stat -c '%U %a' "$fleet/$host/usr/local/lib/tarnwick" "$fleet/$host/usr/local/lib/tarnwick/tarnwick.sh" \
      "$fleet/$host/usr/local/lib/tarnwick/modules/core.sh")" $'root 755\nroot 755\nroot 644'
done
for host in r1 r2; do
  check "real run: $host installed zip" equals "$(installed "$host" zip)" installed
  check "real run: $host shows its summary" equals "$(shown "$host")" \
    "$(summary "  installed: tree, zip, unzip" "Totals: installed 3, updated 0, already current 0, skipped 0, failed 0")"
done
check "real run: r3 holds zip back" equals "$(installed r3 zip)" not-installed
check "real run: r3 reports zip skipped" equals "$(shown r3)" \
  "$(summary "  installed: tree, unzip" "  skipped: zip (held)" \
    "Totals: installed 2, updated 0, already current 0, skipped 1, failed 0")"

# --- The same run again: nothing to do -------------------------------------------------
play again "${provision[@]}"
check "second run: the play succeeds" equals "$PLAY_RC" 0
for host in "${hosts[@]}"; do
  check "second run: no change on $host" equals "$(recap "$host")" "changed=0 failed=0"
done
check "second run: r1 finds everything current" equals "$(shown r1)" \
  "$(summary "  already current: tree, zip, unzip" "Totals: installed 0, updated 0, already current 3, skipped 0, failed 0")"

# --- A swap that fails keeps the old engine --------------------------------------------
# r1's engine, changed: the next run replaces it. In r1 the first move of a
# directory onto the engine's place, once the old one has moved away, fails
# (an mv found first on PATH), as a failing disk would make it.
engine_dir=$fleet/r1/usr/local/lib/tarnwick
printf 'extra = core\n' >>"$engine_dir/config/profiles.conf"
chmod 0777 "$engine_dir/modules/core.sh"
touch "$engine_dir/modules/left-behind.sh"
tree_state() {
  (cd "$engine_dir" && find . -printf '%p %y %m %U\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
changed_engine=$(tree_state)
cat >"$fleet/r1/usr/local/sbin/mv" <<'EOF'
#!/bin/sh
for last do :; done
if [ "$last" = /usr/local/lib/tarnwick ] && [ ! -e "$last" ] && [ ! -e /tmp/mv-failed ]; then
    : >/tmp/mv-failed
    echo "mv: cannot move to '$last': Input/output error" >&2
    exit 1
fi
exec /bin/mv "$@"
EOF
chmod 0755 "$fleet/r1/usr/local/sbin/mv"
PATH=/usr/local/sbin:$PATH play swap "${provision[@]}" --limit r1
check "failed swap: the move onto the engine's place really failed" test -e "$fleet/r1/tmp/mv-failed"
check "failed swap: r1 fails" equals "$(recap r1)" "changed=0 failed=1"
check "failed swap: r1 says so, and that the old engine is back" equals "$(failure r1)" \
  "mv: cannot move to '/usr/local/lib/tarnwick': Input/output error
tarnwick: cannot put the engine in /usr/local/lib/tarnwick
tarnwick: the engine in /usr/local/lib/tarnwick is the one it had before"
check "failed swap: the old engine is in place, as it was" equals "$(tree_state)" "$changed_engine"
check "failed swap: the old engine works" grep -q '^  already current: tree$' \
  <<<"$(in_root r1 /usr/local/lib/tarnwick/tarnwick.sh --dry-run --packages tree 2>&1)"
check "failed swap: no new or old copy left beside it" equals \
  "$(compgen -G "$fleet/r1/usr/local/lib/tarnwick?*" || true)" ""
rm -- "$fleet/r1/usr/local/sbin/mv"

# --- An engine changed on the host is put back whole -----------------------------------
play restore "${provision[@]}" --limit r1
check "changed engine: the play succeeds" equals "$PLAY_RC" 0
check "changed engine: r1 reports a change" equals "$(recap r1)" "changed=1 failed=0"
check "changed engine: the shipped engine is back, nothing else" \
  diff -r "$src/config" "$engine_dir/config" -q
check "changed engine: its modes too" equals "$(stat -c '%U %a' "$engine_dir/modules/core.sh")" "root 644"
check "changed engine: the added file is gone" test ! -e "$engine_dir/modules/left-behind.sh"
check "changed engine: no new or old copy left beside it" equals \
  "$(compgen -G "$fleet/r1/usr/local/lib/tarnwick?*" || true)" ""

# --- Broken package lists on one host --------------------------------------------------
printf 'this is not a sources line\n' >"$fleet/r2/etc/apt/sources.list.d/broken.list"
play broken "${provision[@]}"
check "broken lists: the play fails" equals "$PLAY_RC" 2
check "broken lists: r2 fails" equals "$(recap r2)" "changed=0 failed=1"
msg=$(failure r2)
check "broken lists: r2 fails with the engine's message" \
  grep -qxF "tarnwick: apt-cache could not read the package lists (exit status 100)" <<<"$msg"
check "broken lists: and its exit status" equals "${msg##*$'\n'}" "tarnwick.sh exited with status 5"
for host in r1 r3; do
  check "broken lists: $host finishes" equals "$(recap "$host")" "changed=0 failed=0"
  check "broken lists: $host shows its summary" grep -q '^Totals: ' <<<"$(shown "$host")"
done
rm -- "$fleet/r2/etc/apt/sources.list.d/broken.list"

# --- A package that fails to install on one host ---------------------------------------
printf 'DPkg::Pre-Install-Pkgs {"/bin/false";};\n' >"$fleet/r1/etc/apt/apt.conf.d/99refuse"
play refused --limit r1,r3 -e tarnwick_packages=less "$src/ansible/provision.yml"
check "failed install: the play fails" equals "$PLAY_RC" 2
check "failed install: r1 fails with the engine's summary" equals "$(failure r1)" \
  "$(summary "  failed: less" "Totals: installed 0, updated 0, already current 0, skipped 0, failed 1")"
check "failed install: r3 goes on and installs less" equals "$(installed r3 less)" installed
rm -- "$fleet/r1/etc/apt/apt.conf.d/99refuse"

# --- Status of every host, without become ----------------------------------------------
# A become program that always fails: any task that became root would fail.
play status -e ansible_become_exe=/bin/false "$src/ansible/status.yml"
check "status: the play succeeds" equals "$PLAY_RC" 0
names=(CURRENT UPDATE_AVAILABLE PHASED HELD BROKEN NOT_INSTALLED UNAVAILABLE)
table=$(printf '%-4s' HOST; printf '  %s' "${names[@]}")
for host in "${hosts[@]}"; do
  report=$tmp/reports/$host.tsv
  check "status: reports/$host.tsv came back" test -s "$report"
  [ -s "$report" ] || continue
  mapfile -t packages < <(awk -F'\t' '$1 == "PACKAGE" {print $3}' "$report")
  # shellcheck disable=SC2016 # dpkg-query's own format fields
  # What dpkg in the root says: installed version or "(none)", next to the
  # report's state. A hold is HELD whether or not the package is installed
  # (r3 holds zip back without having it).
  disagree=$({ in_root "$host" dpkg-query -W -f='${Package}\t${db:Status-Status}\t${Version}\n' -- "${packages[@]}" 2>/dev/null || true; } |
    awk -F'\t' 'NR == FNR {if ($2 == "installed") v[$1] = $3; next}
      $1 == "PACKAGE" {
        want = ($3 in v) ? v[$3] : "(none)"
        ok = ($3 in v) ? ($4 ~ /^(CURRENT|UPDATE_AVAILABLE|PHASED|HELD|BROKEN)$/) : ($4 ~ /^(NOT_INSTALLED|UNAVAILABLE|HELD|BROKEN)$/)
        if (!ok || $5 != want) print $3 ": report " $4 " " $5 ", dpkg " want
      }' - "$report")
  check "status: $host's report agrees with its dpkg-query" equals "$disagree" ""
  check "status: $host's report has tree installed" grep -qP '^PACKAGE\tcore\ttree\tCURRENT\t' "$report"
  table+=$'\n'$(awk -F'\t' -v host="$host" -v names="${names[*]}" '$1 == "PACKAGE" {n[$4]++}
    END {printf "%-4s", host; k = split(names, name, " "); for (i = 1; i <= k; i++) printf "  %*d", length(name[i]), n[name[i]]}' "$report")
done
check "status: r3 reports the zip it holds back as HELD" grep -qP '^PACKAGE\t[^\t]*\tzip\tHELD\t' "$tmp/reports/r3.tsv"
check "status: the table counts every host's packages per state" equals "$(shown r1)" "$table"

# --- Status in check mode --------------------------------------------------------------
# An engine stand-in whose report has every state, system records and states
# the table does not know; check mode leaves the reports of the last run as
# they are.
standin=$tmp/standin
mkdir -p "$standin/modules" "$standin/lib" "$standin/config"
cp -- "$src/tests/ansible/report_with_held.tsv" "$standin/config/report.tsv"
cat >"$standin/tarnwick.sh" <<'EOF'
#!/bin/sh
exec cat "${0%/*}/config/report.tsv"
EOF
chmod 0755 "$standin/tarnwick.sh"
reports_before=$(cd "$tmp/reports" && find . -printf '%p %m %T@\n' | LC_ALL=C sort && sha256sum ./*)
play status-check --check --limit r1 -e "tarnwick_engine_source=$standin" "$src/ansible/status.yml"
check "status in check mode: the play succeeds" equals "$PLAY_RC" 0
check "status in check mode: the table counts every state, system records too, and others apart" equals "$(shown r1)" \
  "HOST  CURRENT  UPDATE_AVAILABLE  PHASED  HELD  BROKEN  NOT_INSTALLED  UNAVAILABLE  OTHER
r1          1                 2       2     2       1              1            1      2"
check "status in check mode: the reports directory is as it was" equals \
  "$(cd "$tmp/reports" && find . -printf '%p %m %T@\n' | LC_ALL=C sort && sha256sum ./*)" "$reports_before"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
