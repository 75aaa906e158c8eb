#!/usr/bin/env bash
# Runs shellcheck over every shell file that git tracks or would track.
set -Eeuo pipefail
cd "$1"
mapfile -t files < <(git ls-files --cached --others --exclude-standard | while read -r f; do
  [ -f "$f" ] || continue
  case "$f" in
    *.sh|*.bash|.ci/run) printf '%s\n' "$f" ;;
    *.bats) printf '%s\n' "$f" ;;
    *) head -c 64 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && printf '%s\n' "$f" ;;
  esac
done)
echo "shellcheck: ${#files[@]} files"
shellcheck -x -s bash "${files[@]}"
