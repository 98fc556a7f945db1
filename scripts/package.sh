#!/usr/bin/env bash
# Makes the Debian package: the README's install step.
#   scripts/package.sh       writes build/package/deb/sigilmark-file-viewer_<version>_<arch>.deb
#   SKIP_SETUP=1             do not check or install packages
#
# Installs only what packaging needs (scripts/setup-deps.sh --package: the
# compiler, the libraries, Qt, the fonts, and file, dpkg-dev and lintian),
# builds only what the package installs (the two programs, their manual pages
# and the changelog) in Release in a build folder of its own (the CMake preset
# "package"), writes the .deb with cpack and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${SKIP_SETUP:-0}" != 1 ]]; then
  scripts/setup-deps.sh --package
fi

build=build/package
out=$build/deb
log=$build/package.log
echo "package: configuring a Release build in $build"
cmake --preset package >/dev/null
echo "package: building what the package installs"
cmake --build --preset package -j "$(nproc)"
echo "package: writing the .deb (log: $log)"
rm -rf "$out"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$log" 2>&1; then
  cat "$log" >&2
  echo "package: cpack failed; its output is above and in $log" >&2
  exit 1
fi
deb=$(find "$out" -maxdepth 1 -name 'sigilmark-file-viewer_*.deb' | head -n 1)
[[ -n "$deb" ]] || {
  echo "package: cpack made no .deb (see $log)" >&2
  exit 1
}
# Errors and warnings fail; lintian's informational tags are not shown.
echo "package: checking it with lintian"
lintian --fail-on error,warning "$deb" 2> >(grep -v '^running with root privileges' >&2)
echo "package: $deb"
echo "package: install it (as root, or with sudo): apt install ./$deb"
