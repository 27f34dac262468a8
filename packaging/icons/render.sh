#!/usr/bin/env bash
# Renders the application icon's PNG sizes from mv48t-tool.svg (needs rsvg-convert, Debian librsvg2-bin).
# The PNGs are kept in the repository, so that building needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" mv48t-tool.svg --output "mv48t-tool-$size.png"
done
