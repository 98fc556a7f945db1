#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
#   BUILD_PRESET   CMake preset to build and test (default: ci)
#   SKIP_SETUP=1   do not check or install packages
#   SKIP_DEB=1     do not run the .deb install test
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

# The .deb: installed with dpkg, a package opened with xdg-open on a virtual
# display, then removed again (needs root; skipped otherwise).
if [[ "${SKIP_DEB:-0}" != 1 ]]; then
  tests/desktop/deb_install_test.sh "build/$preset"
fi

if [[ -x scripts/test-windows.sh && "${SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/test-windows.sh
fi
