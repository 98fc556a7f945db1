#!/usr/bin/env bash
# What mapping the damage of a package costs, measured side by side in one
# run on this machine, each figure the median of RUNS runs taken in turns:
#   - the verifier unlocking a version 2 package of SIZE_MIB of media that is
#     whole (the baseline: a successful unlock into the temporary folder);
#   - the verifier unlocking the same package with one media chunk in its
#     middle damaged: the unlock that stops there, then the walk over the
#     whole stream that maps the damage (every chunk opened once more).
# Ratio: damaged time / whole time, target <= 1.2; and the peak resident
# memory of both (the walk holds one chunk at a time, so its peak must stay
# that of the unlock). Both runs derive the key the same way, and the file
# each run reads is read once just before it, so that neither finds more of
# it in memory.
#   BUILD_DIR  build tree holding bench/unlock_bench and src/sigilmark-verify
#              (default build/dev; both are built when missing)
#   WORK_DIR   where the packages go (default: TMPDIR)
#   SIZE_MIB   media size in MiB (default 1024)
#   RUNS       runs per figure (default 5)
#   SHOW_RUNS  1 prints every run's seconds after each figure (default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-build.sh

build=${BUILD_DIR:-build/dev}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
bench=$build/bench/unlock_bench
verify=$build/src/sigilmark-verify
ensure_built "$build" unlock_bench="$bench" sigilmark-verify="$verify"

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/sigilmark_damage_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
key=bench-unlock-key

echo "making a version 2 package of ${size_mib} MiB of media in $work"
"$bench" --make-v2 "$work/whole.dvnproof" $((size_mib * 1024 * 1024))
cp "$work/whole.dvnproof" "$work/damaged.dvnproof"
# One byte in the middle of the file: inside the ciphertext of the media
# chunk there (a frame head is 32 bytes of every 1 MiB + 32).
size=$(stat -c %s "$work/damaged.dvnproof")
middle=$((size / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$work/damaged.dvnproof" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0x40)))" |
  dd of="$work/damaged.dvnproof" bs=1 seek="$middle" conv=notrunc status=none

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { printf '%s\n' "$@" | sort -n | tail -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Leaves the seconds in $seconds and the peak resident memory in KiB in $rss.
timed_verify() { # PACKAGE
  local start end
  cat "$1" >/dev/null
  start=$(now)
  TMPDIR=$work /usr/bin/time -f '%M' -o "$work/usage.txt" "$verify" --key "$key" --json "$1" \
    >"$work/report.json" || true
  end=$(now)
  seconds=$(elapsed "$start" "$end")
  rss=$(tail -n1 "$work/usage.txt")
}

# The damaged run must have mapped the damage, or the figure means nothing.
timed_verify "$work/damaged.dvnproof"
if ! grep -q '"damage":{' "$work/report.json"; then
  echo "the damaged package gave no damage map:" >&2
  cat "$work/report.json" >&2
  exit 1
fi
grep -o '"ranges":\[[^]]*\]' "$work/report.json"

declare -A times memory
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then order=(whole damaged); else order=(damaged whole); fi
  for name in "${order[@]}"; do
    timed_verify "$work/$name.dvnproof"
    times[$name]+="$seconds " memory[$name]+="$rss "
  done
done

show() { # NAME LABEL
  local line
  line=$(printf '%-40s %6.3f s  peak %6d KiB' "$2" "$(median ${times[$1]})" \
    "$(largest ${memory[$1]})")
  if [[ ${SHOW_RUNS:-0} == 1 ]]; then line+="  runs: ${times[$1]}"; fi
  echo "$line"
}
show whole "unlock, whole package"
show damaged "unlock + damage walk, damaged in middle"
echo "ratio damaged / whole: $(ratio "$(median ${times[damaged]})" "$(median ${times[whole]})") (target <= 1.2)"
echo "peak memory damaged / whole: $(ratio "$(largest ${memory[damaged]})" "$(largest ${memory[whole]})")"
