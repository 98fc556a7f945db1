#!/usr/bin/env bash
# The cost of a video's still frame in a report: sigilmark-verify unlocking
# the demo-sized video (20 s of 1280x720 H.264 with AAC, as the screenshots'
# video) with --report x.pdf, sealed once as video/mp4 (the report decodes its
# still) and once, the same bytes, as application/octet-stream (no still).
# Each the median of RUNS runs taken in turns so that background load spreads
# over both; the packages are read once before every timed run. Ratio:
# with / without the still.
#   BUILD_DIR  build tree (default build/dev; the programs are built when missing)
#   RUNS       runs of each command (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-build.sh

build=${BUILD_DIR:-build/dev}
runs=${RUNS:-9}
verify=$build/src/sigilmark-verify
maker=$build/tools/make-media-package
ensure_built "$build" sigilmark-verify="$verify" make-media-package="$maker"

work=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_bench_still_XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/video.mp4"
key=harbour-wall-4417
"$maker" --key "$key" --mime video/mp4 "$work/video.mp4" "$work/video.dvnproof" >/dev/null
"$maker" --key "$key" --mime application/octet-stream "$work/video.mp4" "$work/bytes.dvnproof" \
  >/dev/null

# Seconds one report takes, after reading its package once.
timed() {
  cat "$1" >/dev/null
  local start end
  start=$(date +%s.%N)
  "$verify" --key "$key" --report "$work/report.pdf" "$1" >/dev/null
  end=$(date +%s.%N)
  rm -f "$work/report.pdf"
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

without=()
with=()
for ((i = 0; i < runs; i++)); do
  without+=("$(timed "$work/bytes.dvnproof")")
  with+=("$(timed "$work/video.dvnproof")")
done
without_median=$(printf '%s\n' "${without[@]}" | median)
with_median=$(printf '%s\n' "${with[@]}" | median)
printf 'video: %s bytes, %s runs each, in turns\n' "$(stat -c %s "$work/video.mp4")" "$runs"
printf -- '--report x.pdf, no still (application/octet-stream)   median %.3f s\n' "$without_median"
printf -- '--report x.pdf, with the still (video/mp4)            median %.3f s\n' "$with_median"
printf 'ratio with / without: %.3f\n' "$(awk -v w="$with_median" -v o="$without_median" 'BEGIN { print w / o }')"
