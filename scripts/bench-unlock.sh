#!/usr/bin/env bash
# Unlock speed and memory, every figure measured side by side in one run on
# this machine, each the median of RUNS runs taken in turns (so that
# background load spreads over all of them), with the page cache warm:
#   - unlockToFile of a version 2 and a version 1 package holding SIZE_MIB of
#     media into a temporary media file, against `openssl dgst -sha256` of the
#     same media (OpenSSL's SHA-256 is the floor: hashing is the one stage
#     that runs in series). Ratio: unlock throughput / hashing throughput,
#     target >= 0.9, on all CPUs and again under `taskset -c 0,1`;
#   - the verifier unlocking with --save onto the same file system, against
#     `dd bs=1M conv=fsync` of the media, the floor of any durable copy.
#     Ratio: save time / dd time, target <= 1.15;
#   - the peak resident memory of every unlock (target <= 64 MiB), and the
#     CPU time of every command (all threads): on a machine whose CPUs are
#     all busy, the ratios follow the CPU time more than the pipeline;
#   - a version 2 package of TEN_GIB_MIB (10 GiB): its unlock time against ten
#     times the 1 GiB time (target within 5 %; both medians of RUNS runs taken
#     in turns), and its peak memory against the 1 GiB one. Both unlocks
#     discard the media for this ratio, so that it measures the pipeline:
#     10 GiB written to a file no longer fit in the page cache and run at the
#     disk's pace, which the script shows beside dd writing as much.
#     Skipped, with a line saying why, when the file system lacks room for
#     the package and its media. Every unlock pays a fixed cost once (process
#     start, key derivation, threads), measured as the unlock of a package of
#     one byte with the same key derivation; the ratio counts that cost once
#     instead of ten times.
# Every timed command first meets memory in the same state: a scratch file of
# SIZE_MIB is written and removed just before it (SETTLE=0 leaves that out).
# Virtual machines that hand freed memory back to their host (free page
# reporting) make a command that writes a GiB pay for faulting it back in,
# 0.3 to 3 s of system time per GiB depending on how long ago the previous
# command freed its pages; without this step that, not the program, decides
# which side of a ratio is slower. And the file a timed command reads is read
# once just before (the package, or the media for openssl and dd): this
# machine pages out file pages that have not been used for some seconds, so
# an input read a minute ago may be half on disk again, and which command
# found more of it in memory would otherwise decide the ratio too.
#   BUILD_DIR    build tree holding bench/unlock_bench and src/sigilmark-verify
#                (default build/dev; both are built when missing)
#   WORK_DIR     where the packages go, on the file system to measure (default: TMPDIR)
#   SIZE_MIB     media size in MiB (default 1024)
#   RUNS         runs per figure (default 3)
#   TEN_GIB_MIB  media size of the large package in MiB (default 10240; 0 skips it)
#   SETTLE       1 (default) settles memory before every timed command, 0 does not
#   SHOW_RUNS    1 prints every run's seconds after each figure (default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-build.sh

build=${BUILD_DIR:-build/dev}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
big_mib=${TEN_GIB_MIB:-10240}
bench=$build/bench/unlock_bench
verify=$build/src/sigilmark-verify
ensure_built "$build" unlock_bench="$bench" sigilmark-verify="$verify"
if ! command -v openssl >/dev/null; then
  echo "openssl is needed for the hashing floor" >&2
  exit 1
fi
pair_cpus=0,1
if ! taskset -c "$pair_cpus" true 2>/dev/null; then
  echo "taskset -c $pair_cpus is not available here" >&2
  exit 1
fi

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/sigilmark_unlock_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
key=bench-unlock-key

echo "making ${size_mib} MiB of media and its two packages in $work"
"$bench" --make "$work" $((size_mib * 1024 * 1024))
"$bench" --make-v2 "$work/tiny.dvnproof" 1
cat "$work/media.bin" "$work/v1.dvnproof" "$work/v2.dvnproof" >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { printf '%s\n' "$@" | sort -n | tail -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mibps() { awk -v s="$1" -v t="$2" 'BEGIN { printf "%.0f", s / t }'; }

# Each timed command leaves its seconds in $seconds, its CPU seconds (user and
# system, all threads) in $cpu and its peak resident memory in KiB in $rss.
settle() { # [MIB]
  if [[ ${SETTLE:-1} != 0 ]]; then
    dd if=/dev/zero of="$work/settle.bin" bs=4M count=$(((${1:-$size_mib} + 3) / 4)) status=none
    rm -f "$work/settle.bin"
  fi
}
# Reads $input, the file the next timed command reads, when it is set.
warm() {
  if [[ -n ${input:-} ]]; then cat "$input" >/dev/null; fi
}
timed() {
  local start end
  warm
  settle "${SETTLE_MIB:-$size_mib}"
  start=$(now)
  /usr/bin/time -f '%U %S %M' -o "$work/usage.txt" "$@" >/dev/null
  end=$(now)
  seconds=$(elapsed "$start" "$end")
  read -r user system rss < <(tail -n1 "$work/usage.txt")
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}
timed_unlock() { # CPUS PACKAGE OUTPUT
  local cpus=$1 out start end
  shift
  input=$1 warm
  settle "${SETTLE_MIB:-$size_mib}"
  start=$(now)
  if [[ $cpus == all ]]; then out=$("$bench" --unlock "$@"); else out=$(taskset -c "$cpus" "$bench" --unlock "$@"); fi
  end=$(now)
  seconds=$(elapsed "$start" "$end")
  rss=$(sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
  cpu=$(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  if [[ $2 != - ]]; then rm -f "$2"; fi
}
timed_save() { # PACKAGE DESTINATION
  input=$1 TMPDIR=$work timed "$verify" "$1" --key "$key" --save "$2"
  rm -f "$2"
}

declare -A times memory cpus
record() { times[$1]+="$seconds " memory[$1]+="$rss " cpus[$1]+="$cpu "; }

for ((run = 1; run <= runs; run++)); do
  # Which version goes first alternates from run to run: an unlock that runs
  # right after another one's media was deleted finds its memory freed, and
  # writes its own media more cheaply.
  if ((run % 2)); then versions=(2 1); else versions=(1 2); fi
  for cpus in all "$pair_cpus"; do
    if [[ $cpus == all ]]; then
      input=$work/media.bin timed openssl dgst -sha256 "$work/media.bin"
    else
      input=$work/media.bin timed taskset -c "$cpus" openssl dgst -sha256 "$work/media.bin"
    fi
    record "dgst $cpus"
    for version in "${versions[@]}"; do
      timed_unlock "$cpus" "$work/v$version.dvnproof" "$work/out.bin"
      record "v$version $cpus"
    done
  done
  input=$work/media.bin timed dd if="$work/media.bin" of="$work/copy.bin" bs=4M status=none
  rm -f "$work/copy.bin"
  record "write"
  input=$work/media.bin timed dd if="$work/media.bin" of="$work/copy.bin" bs=1M conv=fsync status=none
  rm -f "$work/copy.bin"
  record "dd"
  for version in "${versions[@]}"; do
    timed_save "$work/v$version.dvnproof" "$work/saved.bin"
    record "save v$version"
  done
  timed_unlock all "$work/tiny.dvnproof" "$work/out.bin"
  record "fixed"
  timed_unlock all "$work/v2.dvnproof" -
  record "v2 discard"
done

med() { median ${times[$1]}; }
cpu_med() { awk -v c="$(median ${cpus[$1]})" 'BEGIN { printf "%.2f", c }'; }
peak() { largest ${memory[$1]}; }
line() { # LABEL NAME [MIB]
  local t
  t=$(med "$2")
  printf '%-42s %7s s %5s MiB/s  CPU %6s s  peak RSS %4s MiB' "$1" "$t" "$(mibps "${3:-$size_mib}" "$t")" "$(cpu_med "$2")" $(($(peak "$2") / 1024))
  if [[ ${SHOW_RUNS:-0} == 1 ]]; then printf '  runs: %s' "${times[$2]}"; fi
  echo
}
cpus_label() { [[ $1 == all ]] && echo "all CPUs" || echo "CPUs $1"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs, $size_mib MiB of media, median of $runs"
for set in all "$pair_cpus"; do
  line "openssl dgst -sha256, $(cpus_label "$set")" "dgst $set"
  for version in 2 1; do
    line "unlock version $version, $(cpus_label "$set")" "v$version $set"
  done
done
line "unlock of 1 byte (the fixed cost)" fixed 0
line "unlock version 2, media discarded" "v2 discard"
line "dd bs=4M (page cache only, no sync)" write
line "dd bs=1M conv=fsync" dd
for version in 2 1; do
  line "verifier --save, version $version" "save v$version"
done
echo "throughput / openssl dgst (target >= 0.90):"
for cpus in all "$pair_cpus"; do
  echo "  $(cpus_label "$cpus"): version 2 $(ratio "$(med "dgst $cpus")" "$(med "v2 $cpus")")x, version 1 $(ratio "$(med "dgst $cpus")" "$(med "v1 $cpus")")x"
done
echo "--save time / dd conv=fsync (target <= 1.15): version 2 $(ratio "$(med "save v2")" "$(med dd)")x, version 1 $(ratio "$(med "save v1")" "$(med dd)")x"
all_peak=0
for name in "v2 all" "v1 all" "v2 $pair_cpus" "v1 $pair_cpus" "save v2" "save v1"; do
  p=$(peak "$name")
  ((p > all_peak)) && all_peak=$p
done
echo "largest peak RSS: $((all_peak / 1024)) MiB (target <= 64 MiB)"

# The large package: time and memory must scale as the 1 GiB ones do.
if ((big_mib == 0)); then
  echo "${big_mib} MiB check: skipped (TEN_GIB_MIB=0)"
  exit 0
fi
need_kib=$(((2 * big_mib + 1024) * 1024))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "${big_mib} MiB check: skipped, $((free_kib / 1024)) MiB free in $work and $((need_kib / 1024)) MiB needed (package, media and 1 GiB to spare)"
  exit 0
fi
rm -f "$work/media.bin" "$work/v1.dvnproof"
echo "making a version 2 package of ${big_mib} MiB of media"
"$bench" --make-v2 "$work/big.dvnproof" $((big_mib * 1024 * 1024))
cat "$work/big.dvnproof" >/dev/null
# The pipeline alone (media discarded): its time must scale with the size.
# Both sizes are timed again here, in turns, so that the two medians come from
# the same minutes: one run of several seconds on a shared machine can be
# 10 % off either way.
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then sizes=(big v2); else sizes=(v2 big); fi
  for name in "${sizes[@]}"; do
    timed_unlock all "$work/$name.dvnproof" -
    record "scale $name"
  done
done
line "unlock version 2, ${size_mib} MiB, discarded" "scale v2"
line "unlock version 2, ${big_mib} MiB, discarded" "scale big" "$big_mib"
seconds=$(med "scale big")
big_rss=$(peak "scale big")
# The fixed cost is in the 1 GiB time once; scaled up it would count ten times.
fixed=$(med fixed)
scaled_once=$(awk -v t="$(med "scale v2")" -v f="$fixed" -v a="$size_mib" -v b="$big_mib" 'BEGIN { printf "%.3f", (t - f) * b / a + f }')
echo "${big_mib} MiB discarded / ${big_mib}/${size_mib} x the ${size_mib} MiB one (fixed cost $fixed s counted once, $scaled_once s): $(ratio "$seconds" "$scaled_once")x (target 0.95-1.05)"
# To a file, the disk takes part: 10 GiB no longer fits in the page cache
# beside the package, so write-back throttles the writer. The floor is dd
# writing as much.
SETTLE_MIB=$big_mib timed_unlock all "$work/big.dvnproof" "$work/out.bin"
file_seconds=$seconds file_cpu=$cpu file_rss=$rss
((rss > big_rss)) && big_rss=$rss
SETTLE_MIB=$big_mib timed dd if=/dev/zero of="$work/zeros.bin" bs=4M count=$((big_mib / 4)) status=none
rm -f "$work/zeros.bin"
printf '%-42s %7s s %5s MiB/s  CPU %6s s  peak RSS %4s MiB\n' "unlock version 2, ${big_mib} MiB, to a file" "$file_seconds" "$(mibps "$big_mib" "$file_seconds")" "$file_cpu" $((file_rss / 1024))
printf '%-42s %7s s %5s MiB/s  CPU %6s s\n' "dd bs=4M of ${big_mib} MiB (no sync)" "$seconds" "$(mibps "$big_mib" "$seconds")" "$cpu"
echo "${big_mib} MiB to a file / dd of as much: $(ratio "$file_seconds" "$seconds")x"
echo "peak RSS at ${big_mib} MiB: $((big_rss / 1024)) MiB against $(($(peak "v2 all") / 1024)) MiB at ${size_mib} MiB"
