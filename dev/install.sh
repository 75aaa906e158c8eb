#!/usr/bin/env bash
# Builds the Debian package with dev/package.sh and installs it with apt-get
# (as root directly, otherwise with sudo). Exits non-zero when any step fails.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=dev/owner.sh
. "$root/dev/owner.sh"
refuse_root_in_foreign_tree "$root" dev/install.sh

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "dev/install.sh: installing a package needs root, and sudo is not installed: run this as root" >&2; exit 1; }
  as_root=(sudo)
fi
deb=$("$root/dev/package.sh")
[ -f "$deb" ] || { echo "dev/install.sh: dev/package.sh named no package file ('$deb')" >&2; exit 1; }
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y "$deb"
echo "Installed $deb" >&2
