#!/usr/bin/env bash
# The cost of a report file: sigilmark-verify unlocking a version 2 package of
# SIZE_MIB of media (video/mp4, so no thumbnail is drawn), with and without
# --report x.pdf, each the median of RUNS runs taken in turns so that
# background load spreads over both. The package is read once before every
# timed run, so both meet it in the page cache. Ratio: with / without.
#   BUILD_DIR  build tree (default build/dev; the programs are built when missing)
#   WORK_DIR   where the package goes (default: TMPDIR)
#   SIZE_MIB   media size in MiB (default 1024)
#   RUNS       runs of each command (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-build.sh

build=${BUILD_DIR:-build/dev}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
verify=$build/src/sigilmark-verify
maker=$build/tools/make-media-package
ensure_built "$build" sigilmark-verify="$verify" make-media-package="$maker"

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/sigilmark_bench_report_XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/media.mp4"
"$maker" --mime video/mp4 --note "$work/media.mp4" "$work/package.dvnproof" >/dev/null
rm -f "$work/media.mp4"

# Seconds one command takes, after reading the package once.
timed() {
  cat "$work/package.dvnproof" >/dev/null
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

plain=()
report=()
for ((i = 0; i < runs; i++)); do
  plain+=("$(timed "$verify" "$work/package.dvnproof")")
  report+=("$(timed "$verify" --report "$work/report.pdf" "$work/package.dvnproof")")
  rm -f "$work/report.pdf"
done
plain_median=$(printf '%s\n' "${plain[@]}" | median)
report_median=$(printf '%s\n' "${report[@]}" | median)
printf 'package: %s MiB of media, %s runs each, in turns\n' "$size_mib" "$runs"
printf 'sigilmark-verify PACKAGE                  median %.3f s\n' "$plain_median"
printf 'sigilmark-verify --report x.pdf PACKAGE   median %.3f s\n' "$report_median"
printf 'ratio with / without: %.3f\n' "$(awk -v r="$report_median" -v p="$plain_median" 'BEGIN { print r / p }')"
