#!/usr/bin/env bash
# The window's performance figures, each against a baseline measured in the
# same run where there is one, on a private virtual display:
#   1. process start to first frame with a 1 GiB package on the command line
#      (inspected before the first frame), against a bare Qt window, and
#      against a window of the page's texts in plain labels
#      (bench/desktop/text_window.cpp: what the text alone costs);
#   2. resident memory while the viewer plays a 720p and a 1080p video (from
#      their packages), against a bare QMediaPlayer + QVideoWidget program
#      (bench/desktop/bare_player.cpp) playing the same files;
#   3. the longest stall of the UI thread while the media view shows a video
#      (the player library warmed up, the video widget made), starts it
#      ("Play"), replaces the playing video's player ("Play" again) and
#      releases it;
#   4. the window's unlock of a 1 GiB version 2 and version 1 package, from
#      "Open" to the File line, against the verifier's unlock of the same
#      package (bench/desktop/window_unlock.py), medians of rounds in turns.
#   scripts/bench-desktop.sh
#   BUILD_PRESET   CMake preset to build with (default: dev)
#   ROUNDS         first-frame rounds (default: 15)
#   MEDIA_GIB      size of the large package in GiB (default: 1)
#   STALL_ROUNDS   player-stall rounds (default: 5)
#   UNLOCK_ROUNDS  unlock rounds (default: 5)
# The media is made once with ffmpeg and kept under build/<preset>/bench-desktop/.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${BUILD_PRESET:-dev}
rounds=${ROUNDS:-15}
gib=${MEDIA_GIB:-1}
build=build/$preset
cmake --preset "$preset" -DSIGILMARK_BUILD_GUI=ON >/dev/null
cmake --build --preset "$preset" -j 4 --target SigilmarkFileViewer bare-window text-window \
  first-frame-probe player-stall-probe bare-player make-media-package sigilmark-verify unlock_bench

media=$build/bench-desktop
mkdir -p "$media"
key="bench-key-1"
clip=$media/clip-720p.mp4
clip1080=$media/clip-1080p.mp4
large=$media/large.mp4
if [[ ! -f "$clip" ]]; then
  # Ten seconds of 720p H.264/AAC at about 16 Mbit/s.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset veryfast \
    -b:v 16M -maxrate 16M -bufsize 32M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
    -movflags +faststart "$clip"
fi
if [[ ! -f "$clip1080" ]]; then
  # The same at 1080p, about 24 Mbit/s.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset veryfast \
    -b:v 24M -maxrate 24M -bufsize 48M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
    -movflags +faststart "$clip1080"
fi
if [[ ! -f "$large" || $(stat -c %s "$large") -lt $((gib * 1000 * 1000 * 1000)) ]]; then
  # The clip repeated (copied, not encoded again) until the file reaches the size.
  ffmpeg -hide_banner -loglevel error -y -stream_loop -1 -i "$clip" -c copy \
    -fs "$((gib * 1024 * 1024 * 1024))" "$large"
fi
for name in clip-720p clip-1080p large; do
  if [[ ! -f "$media/$name.dvnproof" || "$media/$name.mp4" -nt "$media/$name.dvnproof" ]]; then
    "$build/tools/make-media-package" --key "$key" --mime video/mp4 \
      "$media/$name.mp4" "$media/$name.dvnproof"
  fi
done

echo "bench-desktop: first frame with a $(du -h "$media/large.dvnproof" | cut -f1) package" \
  "on the command line, against a bare Qt window"
tests/desktop/with_desktop.sh -- "$build/bench/desktop/first-frame-probe" --rounds "$rounds" \
  "$build/bench/desktop/bare-window" -- "$build/src/SigilmarkFileViewer" "$media/large.dvnproof" \
  2> >(grep -v -e '^QStandardPaths' >&2)
echo "bench-desktop: the same first frame against a window of the page's texts in plain labels"
tests/desktop/with_desktop.sh -- "$build/bench/desktop/first-frame-probe" --rounds "$rounds" \
  "$build/bench/desktop/text-window" -- "$build/src/SigilmarkFileViewer" "$media/large.dvnproof" \
  2> >(grep -v -e '^QStandardPaths' >&2)
echo "bench-desktop: the window of texts against the bare window"
tests/desktop/with_desktop.sh -- "$build/bench/desktop/first-frame-probe" --rounds "$rounds" \
  "$build/bench/desktop/bare-window" -- "$build/bench/desktop/text-window" \
  2> >(grep -v -e '^QStandardPaths' >&2)

echo "bench-desktop: resident memory while a video plays, against a bare QMediaPlayer + QVideoWidget"
unlock_dir=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_bench_XXXXXX")
trap 'rm -rf "$unlock_dir"' EXIT
TMPDIR=$unlock_dir tests/desktop/with_desktop.sh --a11y -- /usr/bin/python3 \
  bench/desktop/playback_memory.py "$build/src/SigilmarkFileViewer" \
  "$build/bench/desktop/bare-player" "$key" \
  "$media/clip-720p.dvnproof" "$media/clip-720p.mp4" \
  "$media/clip-1080p.dvnproof" "$media/clip-1080p.mp4"

echo "bench-desktop: longest UI-thread stall while a video is shown, played, played again and released"
tests/desktop/with_desktop.sh -- "$build/bench/desktop/player-stall-probe" --rounds "${STALL_ROUNDS:-5}" \
  "$media/clip-720p.mp4" 2> >(grep -v -e '^QStandardPaths' -e '^ALSA lib' -e '^AL lib' >&2)

echo "bench-desktop: unlock in the window (Open to the File line), against the verifier"
unlock_media=$media/unlock
if [[ ! -f "$unlock_media/v1.dvnproof" || ! -f "$unlock_media/v2.dvnproof" ]]; then
  # The unlock benchmark's packages (random media, key bench-unlock-key).
  mkdir -p "$unlock_media"
  "$build/bench/unlock_bench" --make "$unlock_media" $((gib * 1024 * 1024 * 1024))
  rm -f "$unlock_media/media.bin"
fi
TMPDIR=$unlock_dir tests/desktop/with_desktop.sh --a11y -- /usr/bin/python3 \
  bench/desktop/window_unlock.py "$build/src/SigilmarkFileViewer" "$build/src/sigilmark-verify" \
  bench-unlock-key "${UNLOCK_ROUNDS:-5}" "$unlock_media/v2.dvnproof" "$unlock_media/v1.dvnproof"
