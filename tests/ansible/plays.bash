# shellcheck shell=bash
# Running playbooks in the Ansible tests, and reading what they showed.
# Set PLAY_DIR (where ansible-playbook runs, reports/ lands and each play's
# output is kept) and PLAY_INVENTORY first.

# How long one play may take before the test fails, in seconds.
PLAY_TIMEOUT=${PLAY_TIMEOUT:-900}

# Ansible compiles the role's filter plugin where it stands: no byte code
# (owned by root when the tests run as root) is left in the project tree.
export PYTHONDONTWRITEBYTECODE=1

equals() {
  [ "$1" == "$2" ] && return 0
  printf '  expected: %s\n  got:      %s\n' "${2//$'\n'/$'\n'            }" "${1//$'\n'/$'\n'            }"
  return 1
}

# play NAME ARGS...: ansible-playbook in PLAY_DIR, its output kept in
# PLAY_DIR/NAME.out (OUT) and shown indented, its status in PLAY_RC. A play
# that outlasts PLAY_TIMEOUT ends the test.
play() {
  local name=$1
  shift
  PLAY_RC=0
  echo "# ansible-playbook $* ($(date -u +%T))"
  (cd "$PLAY_DIR" && timeout "$PLAY_TIMEOUT" ansible-playbook -i "$PLAY_INVENTORY" "$@") \
    >"$PLAY_DIR/$name.out" 2>&1 || PLAY_RC=$?
  sed 's/^/    /' "$PLAY_DIR/$name.out"
  OUT=$PLAY_DIR/$name.out
  if [ "$PLAY_RC" -eq 124 ]; then
    echo "ansible-playbook $* did not end within ${PLAY_TIMEOUT}s" >&2
    exit 1
  fi
}

# The message a debug task showed for HOST in the last play, one line per item.
shown() {
  awk -v start="ok: [$1] => {" '$0 == start {on = 1; next} on && /^}$/ {exit} on' "$OUT" |
    sed -nE 's/^        "(.*)",?$/\1/p'
}

# The message HOST failed with in the last play (its result is JSON, on one
# line or indented over several).
failure() {
  awk -v start="fatal: [$1]: FAILED! => " 'index($0, start) == 1 {on = 1; $0 = substr($0, length(start) + 1)
      if ($0 != "{") {print; exit}}
    on {print} on && /^}$/ {exit}' "$OUT" | python3 -c 'import json, sys; print(json.load(sys.stdin)["msg"])'
}

# "changed=N failed=N" from the recap of the last play.
recap() {
  sed -nE "s/^$1 +: .* (changed=[0-9]+) .* (failed=[0-9]+) .*/\\1 \\2/p" "$OUT"
}
