#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
#   BUILD_PRESET   CMake preset to build and test (default: ci)
#   SKIP_SETUP=1   do not check or install packages
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${BUILD_PRESET:-ci}
if [[ "${SKIP_SETUP:-0}" != 1 ]]; then
  scripts/setup-deps.sh --test
  # npm packages some tests run with node (the local chain of the date-stamp test).
  scripts/setup-node-tools.sh
fi

jobs=$(nproc)
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"

if [[ -x scripts/test-windows.sh && "${SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/test-windows.sh
fi
