#!/usr/bin/env bash
# Unlock throughput and memory, measured in one run on this machine:
#   - unlockToFile of a version 2 and a version 1 package holding 1 GiB of
#     media, against sha256sum (and openssl dgst) of the same media file, all
#     with the page cache warm; the ratio is hash time / unlock time (the
#     target is at least 0.9 against sha256sum). An unlock also writes and
#     fsyncs the media, so a plain copy with fsync (dd conv=fsync) is timed
#     too: it bounds what any unlock to this file system can reach;
#   - the peak resident memory of each unlock, measured by the unlock process
#     itself (target: at most 64 MiB).
# Each figure is the best of RUNS runs, taken in turns so that background load
# spreads over all of them.
#   BUILD_DIR   build tree holding bench/unlock_bench (default build/dev; built if missing)
#   WORK_DIR    where the packages go, on the file system to measure (default: TMPDIR)
#   SIZE_MIB    media size in MiB (default 1024)
#   RUNS        runs per figure (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/dev}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
bench=$build/bench/unlock_bench
if [[ ! -x $bench ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target unlock_bench >/dev/null
fi

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/sigilmark_unlock_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making ${size_mib} MiB of media and its two packages in $work"
"$bench" --make "$work" $((size_mib * 1024 * 1024))
cat "$work/media.bin" "$work/v1.dvnproof" "$work/v2.dvnproof" >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

sha_times=() openssl_times=() copy_times=() v2_times=() v1_times=() v2_rss=() v1_rss=()
for ((run = 1; run <= runs; run++)); do
  start=$(now); sha256sum "$work/media.bin" >/dev/null; end=$(now)
  sha_times+=("$(elapsed "$start" "$end")")
  start=$(now); openssl dgst -sha256 "$work/media.bin" >/dev/null; end=$(now)
  openssl_times+=("$(elapsed "$start" "$end")")
  start=$(now); dd if="$work/media.bin" of="$work/copy.bin" bs=1M conv=fsync status=none; end=$(now)
  rm -f "$work/copy.bin"
  copy_times+=("$(elapsed "$start" "$end")")
  for version in 2 1; do
    out=$("$bench" --unlock "$work/v$version.dvnproof" "$work/out.bin")
    rm -f "$work/out.bin"
    seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
    rss=$(sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
    if [[ $version == 2 ]]; then v2_times+=("$seconds") v2_rss+=("$rss"); else v1_times+=("$seconds") v1_rss+=("$rss"); fi
  done
done

sha=$(best "${sha_times[@]}")
ossl=$(best "${openssl_times[@]}")
copy=$(best "${copy_times[@]}")
v2=$(best "${v2_times[@]}")
v1=$(best "${v1_times[@]}")
v2rss=$(printf '%s\n' "${v2_rss[@]}" | sort -n | tail -n1)
v1rss=$(printf '%s\n' "${v1_rss[@]}" | sort -n | tail -n1)

mibps() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", s / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
printf '%-28s %8s s %7s MiB/s\n' "sha256sum" "$sha" "$(mibps "$sha")"
printf '%-28s %8s s %7s MiB/s\n' "openssl dgst -sha256" "$ossl" "$(mibps "$ossl")"
printf '%-28s %8s s %7s MiB/s\n' "dd copy with fsync" "$copy" "$(mibps "$copy")"
printf '%-28s %8s s %7s MiB/s  peak RSS %s MiB\n' "unlockToFile version 2" "$v2" "$(mibps "$v2")" $((v2rss / 1024))
printf '%-28s %8s s %7s MiB/s  peak RSS %s MiB\n' "unlockToFile version 1" "$v1" "$(mibps "$v1")" $((v1rss / 1024))
echo "ratio to sha256sum:        version 2 $(ratio "$sha" "$v2")x, version 1 $(ratio "$sha" "$v1")x (target >= 0.9)"
echo "ratio to openssl dgst:     version 2 $(ratio "$ossl" "$v2")x, version 1 $(ratio "$ossl" "$v1")x"
echo "ratio to dd with fsync:    version 2 $(ratio "$copy" "$v2")x, version 1 $(ratio "$copy" "$v1")x"
echo "peak RSS target: <= 64 MiB"
