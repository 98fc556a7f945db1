#!/usr/bin/env bash
# Builds the viewer and opens a proof package in its window: the README's run command.
#   scripts/run.sh [PACKAGE.dvnproof] [VERIFIER OPTIONS...]
#   SKIP_SETUP=1   do not check or install packages
#
# With no package, the demo package made at build time is opened
# (build/dev/demo/derravon-demo.dvnproof); its unlock key is in the note
# derravon-unlock-key.txt beside it. Only what running needs is built: the
# window, and the tool that makes the demo package.
#
# With no display (neither DISPLAY nor WAYLAND_DISPLAY set) the window cannot
# open: the script says so in one line and prints the verifier's report of the
# package instead. The verifier reads the note beside the package when no
# --key is given; further options (for example --date-stamp or --save PATH)
# go to it.
set -euo pipefail

# A package named relative to where the command was started.
package=""
if (($# > 0)) && [[ $1 != -* ]]; then
  package=$(realpath -m -- "$1")
  shift
fi

cd "$(dirname "$0")/.."

if [[ "${SKIP_SETUP:-0}" != 1 ]]; then
  scripts/setup-deps.sh
fi

have_display=0
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  have_display=1
fi

targets=(demo-package)
if ((have_display)); then
  targets+=(SigilmarkFileViewer)
else
  targets+=(sigilmark-verify)
fi

# The window is built by default; an older build folder may still have it off.
cmake --preset dev -DSIGILMARK_BUILD_GUI=ON >/dev/null
cmake --build --preset dev -j "$(nproc)" --target "${targets[@]}"

if [[ -z "$package" ]]; then
  demo_dir=build/dev/demo
  package="$demo_dir/derravon-demo.dvnproof"
  if [[ ! -f "$package" || ! -f "$demo_dir/derravon-unlock-key.txt" ]]; then
    mkdir -p "$demo_dir"
    build/dev/tools/make-demo-package "$package"
  fi
  echo "run: demo package $package (its unlock key is in $demo_dir/derravon-unlock-key.txt)"
fi

if ((!have_display)); then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window: the verifier's report follows"
  exec build/dev/src/sigilmark-verify "$@" -- "$package"
fi
exec build/dev/src/SigilmarkFileViewer "$package"
