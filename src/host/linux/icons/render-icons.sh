#!/usr/bin/env bash
# Renders the PNG icons at the hicolor sizes from the SVG beside this script.
# The PNGs are committed; run this again after changing the SVG
# (needs rsvg-convert, Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" sigilmark-file-viewer.svg -o "sigilmark-file-viewer-$size.png"
done
