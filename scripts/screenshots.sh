#!/usr/bin/env bash
# Takes the README's screenshots of the window (docs/screenshots/*.png) on a
# private virtual display, driving it over AT-SPI as a screen reader would:
# empty; a package open and locked; an unlocked image; an unlocked video
# playing; a wrong key; a file that is no package (a renamed photo); the
# unlocked image at 200 % scale (QT_SCALE_FACTOR=2); and a known signer with a
# date stamp's block time (a demo naming a transaction that a local endpoint,
# tests/desktop/stamp_endpoint.py, confirms; a known-signers book naming the
# demo's signer); and a video damaged in two places, with its damage map.
#   scripts/screenshots.sh [OUT_DIR]           (default docs/screenshots)
#   BUILD_PRESET   CMake preset to build with (default: dev)
# Needs the test packages (scripts/setup-deps.sh --test): Xvfb, xdotool,
# ImageMagick, ffmpeg, at-spi2-core and python3-pyatspi.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshots}
preset=${BUILD_PRESET:-dev}
build=build/$preset
cmake --preset "$preset" -DSIGILMARK_BUILD_GUI=ON >/dev/null
cmake --build --preset "$preset" -j 4 --target SigilmarkFileViewer make-demo-package \
  make-media-package sigilmark-verify

work=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_shots_XXXXXX")
trap 'rm -rf "$work"' EXIT

# The demo package (an image with a signed record) and its note.
mkdir -p "$work/image"
"$build/tools/make-demo-package" "$work/image/derravon-demo.dvnproof" >/dev/null
image_key=$(sed -n 's/^Unlock key: *//p' "$work/image/derravon-unlock-key.txt")

# A short video, sealed with a key of our own.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/harbour-wall.mp4"
video_key=harbour-wall-4417
"$build/tools/make-media-package" --key "$video_key" --mime video/mp4 --title "Harbour Wall" \
  --description "North pier at dawn, filmed from the breakwater." \
  "$work/harbour-wall.mp4" "$work/video/harbour-wall.dvnproof"

# A photo renamed to .dvnproof: the right name, but no package at all.
printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x00\x00\x00\x04\x01\x01\x00\x48\x00\x48' \
  >"$work/holiday-photo.dvnproof"

# The demo again, naming a date-stamp transaction, and what confirms it.
stamp_tx=0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060
mkdir -p "$work/stamped"
manifest=$("$build/tools/make-demo-package" --chain-tx "$stamp_tx" \
  "$work/stamped/derravon-demo.dvnproof" | sed -n 's/^manifest hash: *//p')
stamped_key=$(sed -n 's/^Unlock key: *//p' "$work/stamped/derravon-unlock-key.txt")
coproc ENDPOINT { python3 tests/desktop/stamp_endpoint.py "$manifest" "$stamp_tx" 54321987 \
  "$(date +%s)"; }
read -r endpoint <&"${ENDPOINT[0]}"
# The book names the demo's signer, as the verifier recovers it.
signer=$("$build/src/sigilmark-verify" --json --key "$stamped_key" \
  "$work/stamped/derravon-demo.dvnproof" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["attest"]["signer"])')
mkdir -p "$work/config/sigilmark"
printf '{"%s": "Harbour desk phone"}\n' "$signer" >"$work/config/sigilmark/known-signers.json"

# Sender text that must not widen the page or pose as something else: a title
# and description without a break, and a file name with a right-to-left
# override ("photo-<RLO>gpj.dvnproof" would read "photo-foorpnvd.jpg").
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=960x540 -frames:v 1 \
  "$work/pier.png"
hostile_key=harbour-wall-4417
"$build/tools/make-media-package" --key "$hostile_key" --mime image/png \
  --title "$(printf 'NorthPierAtDawn%.0s' $(seq 1 60))" \
  --description "$(printf 'FilmedFromTheBreakwater%.0s' $(seq 1 40))" \
  "$work/pier.png" "$work/long/long-title.dvnproof"
bidi_name=$(printf 'photo-\xe2\x80\xaegpj.dvnproof')
"$build/tools/make-media-package" --key "$hostile_key" --mime image/png \
  --title "$(printf 'Pier \xe2\x80\xaegnp.exe')" --description "$(printf 'Line one\nLine two')" \
  "$work/pier.png" "$work/bidi/$bidi_name"

# The video damaged in two places (a byte of a media chunk at 40 % and at
# 72 % of the file), for the damage map under the error sentence.
mkdir -p "$work/damaged"
cp "$work/video/harbour-wall.dvnproof" "$work/damaged/harbour-wall.dvnproof"
damaged_size=$(stat -c %s "$work/damaged/harbour-wall.dvnproof")
for at in $((damaged_size * 40 / 100)) $((damaged_size * 72 / 100)); do
  printf '\x5a' | dd of="$work/damaged/harbour-wall.dvnproof" bs=1 seek="$at" conv=notrunc \
    status=none
done

mkdir -p "$out"
SIGILMARK_POLYGON_RPC="$endpoint" tests/desktop/with_desktop.sh --a11y --screen 2400x2700x24 -- /usr/bin/python3 \
  tests/desktop/screenshot_tour.py \
  --long-title "$work/long/long-title.dvnproof" "$hostile_key" \
  --bidi-name "$work/bidi/$bidi_name" "$hostile_key" \
  --damaged "$work/damaged/harbour-wall.dvnproof" "$video_key" \
  "$build/src/SigilmarkFileViewer" "$out" \
  "$work/image/derravon-demo.dvnproof" "$image_key" "$work/video/harbour-wall.dvnproof" \
  "$video_key" "$work/holiday-photo.dvnproof" "$work/stamped/derravon-demo.dvnproof" \
  "$stamped_key" "$work/config"
