#!/usr/bin/env bash
# Builds the Windows host runner with mingw-w64, from scratch in build/win32,
# and runs its tests under Wine on a virtual X display:
#   - host_window_test: the window logic through a fake platform;
#   - runner_wintest:   SigilmarkFileViewer.exe end to end with the stand-in engine;
#   - save_name_wintest: the viewer's save-name rule, its names created on the
#     Windows file system;
#   - a check of what the X display shows (the window is mapped only once the
#     first frame is reported, and a close exits with 0).
# Prints "N passed, M failed" last and exits non-zero when anything failed.
#   SIGILMARK_WIN32_JOBS   parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build/win32
jobs=${SIGILMARK_WIN32_JOBS:-$(nproc)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark-wine.XXXXXX")
xvfb_pid=
prefix_pid=
cleanup() {
  if [[ -n "$prefix_pid" ]]; then
    wait "$prefix_pid" 2>/dev/null || true
  fi
  if [[ -n "${WINEPREFIX:-}" ]]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== virtual display and Wine prefix (made while the build runs)"
# Xvfb picks a free display itself and reports its number.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "Xvfb did not start:"
  cat "$scratch/xvfb.log"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(wineboot --init >"$scratch/wineboot.log" 2>&1 && wineserver -w) &
prefix_pid=$!

echo "== Windows runner: build (mingw-w64) in $build"
rm -rf "$build"
cmake -S src/host/win32 -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSIGILMARK_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

if ! wait "$prefix_pid"; then
  prefix_pid=
  # Under a heavy build, wineboot can give up waiting for its own start-up
  # ("could not load kernel32.dll"); once more in a fresh prefix, with the
  # build done, before calling it a failure.
  echo "Wine prefix could not be made while the build ran; making it again:"
  cat "$scratch/wineboot.log"
  wineserver -k >/dev/null 2>&1 || true
  export WINEPREFIX="$scratch/prefix-again"
  if ! { wineboot --init >"$scratch/wineboot.log" 2>&1 && wineserver -w; }; then
    echo "Wine prefix could not be made:"
    cat "$scratch/wineboot.log"
    exit 1
  fi
fi
prefix_pid=
echo "display $DISPLAY, prefix ready"

passed=0
failed=0

# Runs one gtest program under Wine and adds its counts.
run_gtest() {
  local name=$1
  echo "== $name"
  local status=0
  (cd "$build/tests" && timeout 240 wine "$name.exe" --gtest_output="xml:$name.xml") || status=$?
  local xml="$build/tests/$name.xml"
  if [[ ! -s "$xml" ]]; then
    echo "$name: no results (exit status $status)"
    failed=$((failed + 1))
    return
  fi
  local header tests failures skipped
  header=$(grep -m1 '<testsuites ' "$xml")
  tests=$(sed -E 's/.* tests="([0-9]+)".*/\1/' <<<"$header")
  failures=$(sed -E 's/.* failures="([0-9]+)".*/\1/' <<<"$header")
  skipped=$(grep -c '<skipped' "$xml" || true)
  passed=$((passed + tests - failures - skipped))
  failed=$((failed + failures))
  if ((status != 0 && failures == 0)); then
    echo "$name: exit status $status with no failed test"
    failed=$((failed + 1))
  fi
}

# What the user would see on the display: nothing while the engine holds its
# first frame back, then the titled window; a close ends the process with 0.
x11_visibility_check() {
  echo "== x11_visibility"
  local log="$scratch/x11-standin.log"
  local winlog
  winlog="Z:$(tr '/' '\\' <<<"$log")"
  SIGILMARK_STANDIN_LOG="$winlog" SIGILMARK_STANDIN_FIRST_FRAME_DELAY_MS=3000 \
    wine "$build/bin/SigilmarkFileViewer.exe" &
  local runner=$!
  local ok=1
  for _ in $(seq 300); do
    grep -qx 'first-frame-drawn' "$log" 2>/dev/null && break
    sleep 0.05
  done
  if ! grep -qx 'first-frame-drawn' "$log" 2>/dev/null; then
    echo "x11_visibility: the engine drew no frame"
    ok=0
  else
    # The display first, the record second: the report is written before the
    # window is shown, so a mapped window with no report yet was shown too early.
    local mapped=0
    if xdotool search --onlyvisible --name '^SigilmarkFile Viewer$' >/dev/null 2>&1; then
      mapped=1
    fi
    if ((mapped)) && ! grep -qx 'frame-reported' "$log"; then
      echo "x11_visibility: window mapped before the first frame was reported"
      ok=0
    fi
  fi
  local window=
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^SigilmarkFile Viewer$' 2>/dev/null | head -n1) || true
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  if [[ -z "$window" ]]; then
    echo "x11_visibility: the window never became viewable"
    ok=0
  elif ! xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then
    echo "x11_visibility: window $window is not viewable"
    ok=0
  fi
  wine taskkill /im SigilmarkFileViewer.exe >/dev/null 2>&1 || true
  local status=0
  timeout 60 tail --pid="$runner" -f /dev/null || true
  wait "$runner" || status=$?
  if ((status != 0)); then
    echo "x11_visibility: exit code $status after a close"
    ok=0
  fi
  if ((ok)); then
    echo "x11_visibility: passed"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

run_gtest host_window_test
run_gtest runner_wintest
# Wine stores a file name in the Unix locale's encoding, so names beyond ASCII
# need a UTF-8 one (Windows itself keeps them in UTF-16).
LC_ALL=C.UTF-8 run_gtest save_name_wintest
x11_visibility_check

echo "$passed passed, $failed failed"
((failed == 0))
