#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
#   BUILD_PRESET   CMake preset to build and test (default: ci)
#   SKIP_SETUP=1   do not check or install packages
#   SKIP_DEB=1     do not run the .deb install test
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/stage-times.sh
trap 'stage_summary "test.sh stage times" $?' EXIT

preset=${BUILD_PRESET:-ci}
if [[ "${SKIP_SETUP:-0}" != 1 ]]; then
  stage setup "packages and npm tools"
  scripts/setup-deps.sh --test
  # npm packages some tests run with node (the local chain of the date-stamp test).
  scripts/setup-node-tools.sh
fi

jobs=$(nproc)
stage build "build ($preset)"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
stage ctest "ctest ($preset)"
ctest --preset "$preset" -j "$jobs"

# The .deb: installed with dpkg, a package opened with xdg-open on a virtual
# display, then removed again (needs root; skipped otherwise).
if [[ "${SKIP_DEB:-0}" != 1 ]]; then
  stage deb ".deb install test"
  tests/desktop/deb_install_test.sh "build/$preset"
fi

if [[ -x scripts/test-windows.sh && "${SKIP_WINDOWS:-0}" != 1 ]]; then
  stage windows "Windows runner tests"
  scripts/test-windows.sh
fi
