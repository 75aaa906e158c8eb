#!/usr/bin/env bash
# The role and playbooks over real SSH, as a lab's hosts are reached: an sshd
# of Debian's openssh-server started here on 127.0.0.1 and a free port, with
# a host key, a client key and a user of its own that has sudo rights
# (NOPASSWD), and this machine as three inventory hosts. Their apt is a small
# hermetic world (APT_CONFIG and DPKG_ADMINDIR, set by sshd for the user and
# kept by sudo), so that nothing of this machine's own packages is read or
# changed. It checks:
# - the status playbook: each host's report is, byte for byte, what the
#   engine prints on that host (LF, report lines only, none of the text apt
#   and the engine print on standard error);
# - a failing provision: the host fails with the engine's own error text;
# - the engine's swap: a tarnwick_engine_dir that holds no engine the role
#   installed is refused and left as it was;
# - tarnwick_refresh: the engine runs with --refresh-lists, and a source that
#   cannot be reached fails the host with the engine's message.
#
# Usage: test_ssh.sh SOURCE_DIR
# Needs root (exits 77 otherwise), ansible, openssh-server and sudo.
set -Eeuo pipefail

src=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "test_ssh.sh adds a user and a sudoers rule and starts an sshd: run it as root (skipped)" >&2
  exit 77
fi
for program in /usr/sbin/sshd sudo visudo ssh-keygen ansible-playbook; do
  command -v "$program" >/dev/null ||
    { echo "test_ssh.sh: $program is missing (dev/deps.sh test installs it)" >&2; exit 1; }
done

# shellcheck source=tests/lib/check.bash
source "$src/tests/lib/check.bash"
# shellcheck source=tests/lib/apt_world.bash
source "$src/tests/lib/apt_world.bash"

tmp=$(mktemp -d /var/tmp/tarnwick-ssh-test.XXXXXX)
chmod 0755 "$tmp"
user=twssh$$
sudoers=/etc/sudoers.d/tarnwick-ssh-test-$$
sshd_pid=""
made_run_sshd=0
cleanup() {
  # The SSH connections Ansible keeps open (ControlPersist) end first, and
  # with them the user's sessions.
  local socket
  for socket in "$tmp"/cp/*; do
    [ ! -S "$socket" ] || ssh -o ControlPath="$socket" -O exit 127.0.0.1 >/dev/null 2>&1 || true
  done
  for _ in $(seq 100); do
    pgrep -u "$user" >/dev/null 2>&1 || break
    sleep 0.1
  done
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -f -- "$sudoers"
  ! id -u "$user" >/dev/null 2>&1 || userdel "$user" || true
  [ "$made_run_sshd" -eq 0 ] || rmdir /run/sshd 2>/dev/null || true
  rm -rf --one-file-system -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail_now() {
  echo "test_ssh.sh: $*" >&2
  exit 1
}

# A TCP port on 127.0.0.1 that nothing listens on just now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- The host's apt: a small world of its own ------------------------------------------
# A flat repository (its Packages index is all apt reads for a report) and a
# dpkg database: an update waiting, a package current, one held back, one the
# repository no longer has, and a package outside the catalogue with an
# update. Its source is listed twice, as happens on real hosts: apt then
# warns on standard error, which a failing host's message carries and a
# report must never pick up (a pty would merge the two streams, and turn
# every line end into CR LF).
world=$tmp/world
mkdir -p "$world/repo" "$world/dpkg/info" "$world/dpkg/updates" "$world/apt/etc/apt.conf.d" \
  "$world/apt/etc/preferences.d" "$world/apt/etc/sources.list.d" "$world/apt/state/lists/partial" \
  "$world/apt/cache/archives/partial" "$world/apt/log"
for spec in "tree 2.1.1-1" "git 1:2.39.2-1" "zip 3.0-13" "unzip 6.0-28" "curl 7.88.1-10+deb12u8" "libworld1 1.1-1"; do
  read -r name version <<<"$spec"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Tarnwick tests <tests@tarnwick.invalid>\n' "$name" "$version"
  printf 'Filename: ./%s_%s_all.deb\nSize: 1000\nDescription: test package %s\n\n' "$name" "${version#*:}" "$name"
done >"$world/repo/Packages"
for spec in "tree|install ok installed|2.1.0-1" "git|install ok installed|1:2.39.2-1" \
    "curl|hold ok installed|7.88.1-10" "htop|install ok installed|3.2.2-2" "libworld1|install ok installed|1.0-1"; do
  IFS='|' read -r name status version <<<"$spec"
  printf 'Package: %s\nStatus: %s\nPriority: optional\nSection: misc\nArchitecture: all\n' "$name" "$status"
  printf 'Maintainer: Tarnwick tests <tests@tarnwick.invalid>\nVersion: %s\nDescription: test package %s\n\n' "$version" "$name"
  : >"$world/dpkg/info/$name.list"
done >"$world/dpkg/status"
printf 'deb [trusted=yes] file:%s ./\n' "$world/repo" >"$world/apt/etc/sources.list"
cp -- "$world/apt/etc/sources.list" "$world/apt/etc/sources.list.d/again.list"
hermetic_apt_conf "$world/apt" "$world/root" "$world/dpkg/status" amd64 >"$world/apt.conf"
world_env=("APT_CONFIG=$world/apt.conf" "DPKG_ADMINDIR=$world/dpkg")
env "${world_env[@]}" apt-get update -qq 2>/dev/null || fail_now "apt-get update of the test's apt world failed"
# No binary cache (the user cannot write one): apt reads the sources, and
# warns, at every call.
rm -f -- "$world"/apt/cache/*.bin
chmod -R a+rX "$world"

# The engine the role packs: this tree's, logging into the test directory.
engine=$tmp/engine
mkdir -p "$engine" "$tmp/log"
cp -a -- "$src/tarnwick.sh" "$src/modules" "$src/lib" "$src/config" "$engine/"
sed -i "s|^log_file = .*|log_file = $tmp/log/tarnwick.log|" "$engine/config/tarnwick.conf"
chmod -R a+rX "$engine"

# --- The user, its keys and its sudo rights --------------------------------------------
home=$tmp/home
useradd -M -d "$home" -s /bin/bash -p '*' "$user"
mkdir -p "$home/.ssh"
chmod 0700 "$home" "$home/.ssh"
ssh-keygen -q -t ed25519 -N '' -C "tarnwick test controller" -f "$tmp/client_key"
cp -- "$tmp/client_key.pub" "$home/.ssh/authorized_keys"
chmod 0600 "$home/.ssh/authorized_keys"
chown -R "$user:" "$home"
# env_keep carries the apt world through sudo, as the host's own apt would
# need nothing.
printf 'Defaults:%s env_keep += "APT_CONFIG DPKG_ADMINDIR"\n%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" "$user" \
  >"$tmp/sudoers"
visudo -c -q -f "$tmp/sudoers" || fail_now "visudo rejects the test's sudoers rule"
install -m 0440 -o root -g root -- "$tmp/sudoers" "$sudoers"

# --- The sshd --------------------------------------------------------------------------
mkdir -m 0700 "$tmp/sshd"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/sshd/host_key"
if [ ! -d /run/sshd ]; then
  mkdir -m 0755 /run/sshd
  made_run_sshd=1
fi
port=$(free_port)
cat >"$tmp/sshd/config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/sshd/host_key
PidFile none
AllowUsers $user
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
UsePAM no
StrictModes yes
SetEnv ${world_env[*]}
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -t -f "$tmp/sshd/config" || fail_now "sshd rejects the test's configuration"
/usr/sbin/sshd -D -e -f "$tmp/sshd/config" 2>"$tmp/sshd/log" &
sshd_pid=$!
for _ in $(seq 100); do
  grep -q "Server listening on 127.0.0.1 port $port" "$tmp/sshd/log" && break
  kill -0 "$sshd_pid" 2>/dev/null || { cat "$tmp/sshd/log" >&2; fail_now "sshd ended before it listened"; }
  sleep 0.1
done
grep -q "Server listening on 127.0.0.1 port $port" "$tmp/sshd/log" ||
  { cat "$tmp/sshd/log" >&2; fail_now "sshd did not listen on 127.0.0.1 port $port within 10 s"; }
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1-2 "$tmp/sshd/host_key.pub")" >"$tmp/known_hosts"

# --- The inventory: this machine three times, each with its engine directory ----------
# fresh: none yet; foreign: a directory of other things, as /opt would be;
# handmade: an engine copied there by hand, without the role's mark.
engines=$tmp/engines
mkdir -p "$engines/foreign/bin" "$engines/handmade"
printf 'not an engine\n' >"$engines/foreign/README"
printf '#!/bin/sh\n' >"$engines/foreign/bin/tool"
cp -a -- "$src/tarnwick.sh" "$src/modules" "$src/lib" "$src/config" "$engines/handmade/"
hosts=(fresh foreign handmade)
declare -A engine_dir=([fresh]=$engines/fresh/tarnwick [foreign]=$engines/foreign [handmade]=$engines/handmade)
{
  printf '[lab]\n'
  for host in "${hosts[@]}"; do
    printf '%s ansible_host=127.0.0.1 tarnwick_engine_dir=%s\n' "$host" "${engine_dir[$host]}"
  done
  printf '[lab:vars]\nansible_port=%s\nansible_user=%s\nansible_ssh_private_key_file=%s\n' \
    "$port" "$user" "$tmp/client_key"
  printf "ansible_ssh_common_args='-o UserKnownHostsFile=%s -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes'\n" \
    "$tmp/known_hosts"
  printf 'ansible_become_method=sudo\nansible_python_interpreter=/usr/bin/python3\n'
  printf 'tarnwick_engine_source=%s\n' "$engine"
} >"$tmp/inventory"
# The tests' own settings, whatever the machine's Ansible configuration says;
# SSH as Ansible uses it by default (one connection kept open, ControlPersist),
# its control sockets in the test's directory.
printf '[defaults]\nforks = 3\nlocal_tmp = %s/ansible-tmp\nretry_files_enabled = false\nnocows = true\n[ssh_connection]\ncontrol_path_dir = %s/cp\n' \
  "$tmp" "$tmp" >"$tmp/ansible.cfg"
export ANSIBLE_CONFIG=$tmp/ansible.cfg

# shellcheck source=tests/ansible/plays.bash
source "$src/tests/ansible/plays.bash"
PLAY_DIR=$tmp
PLAY_INVENTORY=$tmp/inventory
PLAY_TIMEOUT=300

# as_user COMMAND...: as the test's user, in the environment sshd gives it.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin "${world_env[@]}" "$@"
}

# tree_state DIR: names, types, modes and contents of everything in DIR.
tree_state() {
  (cd "$1" && find . -printf '%p %y %m %U\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# --- Status over SSH: the reports exactly as the engine prints them --------------------
as_user "$engine/tarnwick.sh" --machine-status >"$tmp/expected.tsv" 2>"$tmp/expected.err" ||
  fail_now "the engine's own --machine-status failed: $(cat "$tmp/expected.err")"
play status "$src/ansible/status.yml"
check "status: the play succeeds" equals "$PLAY_RC" 0
for host in "${hosts[@]}"; do
  check "status: reports/$host.tsv is byte for byte the engine's report" cmp -- "$tmp/expected.tsv" "$tmp/reports/$host.tsv"
done
check "status: the reports hold no CR" test -z "$(grep -l $'\r' "$tmp"/reports/*.tsv || true)"

# Without package lists the engine fails: so does each host, with its words.
mv -- "$world/apt/state/lists" "$world/lists.away"
mkdir -p "$world/apt/state/lists/partial"
expected_error=$(as_user "$engine/tarnwick.sh" --machine-status 2>&1 >/dev/null) &&
  fail_now "the engine reported without package lists"
expected_status=$?
play status-failed --limit fresh "$src/ansible/status.yml"
check "status without lists: the host fails with the engine's own error text and status" equals \
  "$(failure fresh)" "$expected_error
tarnwick.sh exited with status $expected_status"
rm -rf -- "$world/apt/state/lists"
mv -- "$world/lists.away" "$world/apt/state/lists"

# --- A failing provision, and the engine directories that are not the role's ----------
foreign_before=$(tree_state "$engines/foreign")
handmade_before=$(tree_state "$engines/handmade")
expected_error=$(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${world_env[@]}" \
  "$engine/tarnwick.sh" --packages no-such-tool 2>&1 >/dev/null) && fail_now "the engine took an unknown package"
play provision -e tarnwick_packages=no-such-tool "$src/ansible/provision.yml"
check "failing provision: the play fails" equals "$PLAY_RC" 2
check "failing provision: fresh fails with the engine's own error text and status" equals "$(failure fresh)" \
  "$expected_error
tarnwick.sh exited with status 3"
check "failing provision: fresh got the engine, with the role's mark" \
  test -f "$engines/fresh/tarnwick/tarnwick.sh" -a -f "$engines/fresh/tarnwick/.tarnwick-engine"
check "swap: a directory of other things is refused, and says so" equals "$(failure foreign)" \
  "tarnwick: refusing to replace $engines/foreign: it holds no engine that this role installed (no tarnwick.sh and .tarnwick-engine); set tarnwick_engine_dir to a directory of the engine's own; nothing was changed"
check "swap: that directory is as it was" equals "$(tree_state "$engines/foreign")" "$foreign_before"
check "swap: an engine without the role's mark is refused, and says so" equals "$(failure handmade)" \
  "tarnwick: refusing to replace $engines/handmade: it holds a tarnwick.sh but no .tarnwick-engine, the mark of an engine this role installed (an earlier version of the role wrote none: remove $engines/handmade once to have the role install there); nothing was changed"
check "swap: that engine is as it was" equals "$(tree_state "$engines/handmade")" "$handmade_before"
check "swap: no temporary directory left beside the engine directories" equals \
  "$(ls -A "$engines" "$engines/fresh")" "$(printf '%s:\n%s\n\n%s:\n%s' "$engines" $'foreign\nfresh\nhandmade' "$engines/fresh" tarnwick)"

# --- tarnwick_refresh ------------------------------------------------------------------
lists_state() {
  tree_state "$world/apt/state/lists"
}
if grep -q -e '--refresh-lists' "$engine/tarnwick.sh"; then
  lists_before=$(lists_state)
  play refresh-check --check --limit fresh -e tarnwick_refresh=true "$src/ansible/provision.yml"
  check "refresh in check mode: the play succeeds" equals "$PLAY_RC" 0
  check "refresh in check mode: the lists are as they were" equals "$(lists_state)" "$lists_before"
  play refresh --limit fresh -e tarnwick_refresh=true "$src/ansible/provision.yml"
  check "refresh: the play succeeds" equals "$PLAY_RC" 0
  check "refresh: no change reported" equals "$(recap fresh)" "changed=0 failed=0"
  # A source whose port refuses connections.
  closed=$(free_port)
  printf 'deb [trusted=yes] http://127.0.0.1:%s/debian bookworm main\n' "$closed" \
    >"$world/apt/etc/sources.list.d/closed.list"
  play refresh-closed --limit fresh -e tarnwick_refresh=true -e tarnwick_packages=tree "$src/ansible/provision.yml"
  msg=$(failure fresh)
  check "refresh from a closed source: fresh fails" equals "$(recap fresh)" "changed=0 failed=1"
  check "refresh from a closed source: the message names the source" grep -qF "127.0.0.1:$closed" <<<"$msg"
  check "refresh from a closed source: and the engine's status" equals "${msg##*$'\n'}" "tarnwick.sh exited with status 8"
  check "refresh from a closed source: the run that was to follow it did not start" equals \
    "$(awk '/^TASK \[/ {on = ($0 ~ /^TASK \[tarnwick : Run the engine\]/)} on && /\[fresh\]/ {print $1; exit}' "$OUT")" "skipping:"
  rm -- "$world/apt/etc/sources.list.d/closed.list"
else
  # This engine has no --refresh-lists yet: the role passes it on, and the
  # host fails with the engine's own answer.
  expected_error=$(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${world_env[@]}" \
    "$engine/tarnwick.sh" --refresh-lists 2>&1 >/dev/null) && fail_now "the engine took --refresh-lists"
  expected_status=$?
  play refresh --limit fresh -e tarnwick_refresh=true "$src/ansible/provision.yml"
  check "refresh (an engine without --refresh-lists): the host fails with the engine's answer" \
    equals "$(failure fresh)" "$expected_error
tarnwick.sh exited with status $expected_status"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
