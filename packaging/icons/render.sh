#!/usr/bin/env bash
# Renders the fixed-size PNG icons from tarnwick.svg. Run it after changing the
# drawing and commit the PNGs (rsvg-convert comes with Debian's librsvg2-bin).
set -Eeuo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "$here/tarnwick-$size.png" "$here/tarnwick.svg"
done
