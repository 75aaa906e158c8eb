#!/usr/bin/env bash
# Runs a test command that needs root: as it is under root, through sudo when
# sudo gives root without asking now (dev/test.sh asks for the password once,
# before the suite), and otherwise reports the test skipped (exit status 77,
# ctest's SKIP_RETURN_CODE here) with the reason.
# Usage: tests/as_root.sh COMMAND [ARG...]
set -Eeuo pipefail
[ "$#" -gt 0 ] || { echo "usage: tests/as_root.sh COMMAND [ARG...]" >&2; exit 2; }
if [ "$(id -u)" -eq 0 ]; then
  exec "$@"
fi
if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  exec sudo -n -- "$@"
fi
echo "skipped: ${1##*/} needs root, and sudo cannot give it here without a password" \
  "(run dev/test.sh as a user with sudo rights: it asks for the password once)" >&2
exit 77
