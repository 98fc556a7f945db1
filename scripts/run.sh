#!/usr/bin/env bash
# Builds the viewer and opens a proof package in its window: the README's run command.
#   scripts/run.sh [PACKAGE.dvnproof] [VERIFIER OPTIONS...]
#   scripts/run.sh --virtual-display [PACKAGE.dvnproof]
#   SKIP_SETUP=1   do not check or install packages
#
# With no package, the demo package made at build time is opened
# (build/dev/demo/derravon-demo.dvnproof); its unlock key is in the note
# derravon-unlock-key.txt beside it. Only what running needs is built: the
# window, and the tool that makes the demo package.
#
# With no display (neither DISPLAY nor WAYLAND_DISPLAY set) the window cannot
# open: the script says so in one line, with the command that shows it on a
# virtual display, and prints the verifier's report of the package instead.
# The verifier reads the note beside the package when no --key is given;
# further options (for example --date-stamp or --save PATH) go to it.
#
# --virtual-display runs the window on a virtual X display (Xvfb), installing
# xvfb and the tools it uses when they are missing, and keeps a screenshot of
# it (build/dev/virtual-display.png, taken again every few seconds) until the
# window closes or Ctrl+C ends the run.
set -euo pipefail

virtual_display=0
if (($# > 0)) && [[ $1 == --virtual-display ]]; then
  virtual_display=1
  shift
fi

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
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] || ((virtual_display)); then
  have_display=1
fi

if ((virtual_display)); then
  # xvfb-run and the X server, xdotool to wait for the window, ImageMagick's
  # import for the screenshot.
  display_packages=(xvfb xauth xdotool imagemagick)
  display_missing=()
  for p in "${display_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      display_missing+=("$p")
    fi
  done
  if ((${#display_missing[@]})); then
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
      sudo_cmd=(sudo)
    fi
    log=$(mktemp "${TMPDIR:-/tmp}/sigilmark-run.XXXXXX.log")
    echo "run: installing ${display_missing[*]} for the virtual display (log: $log)"
    if ! { "${sudo_cmd[@]}" apt-get update &&
      "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
        --no-install-recommends "${display_missing[@]}"; } >"$log" 2>&1; then
      cat "$log" >&2
      echo "run: installing ${display_missing[*]} failed; the output is above and in $log" >&2
      exit 1
    fi
    rm -f "$log"
  fi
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

given_package=$package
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
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window; to see it on a virtual display, run: scripts/run.sh --virtual-display${given_package:+ \"$given_package\"}. The verifier's report follows."
  exec build/dev/src/sigilmark-verify "$@" -- "$package"
fi
if ((virtual_display)); then
  screenshot=$PWD/build/dev/virtual-display.png
  # Runs on the virtual display: the window, then a screenshot of the whole
  # screen once its first frame is up and again every 5 seconds.
  cat >build/dev/virtual-display.sh <<'INNER'
set -uo pipefail
viewer=$1 package=$2 screenshot=$3
"$viewer" "$package" &
pid=$!
trap 'kill "$pid" 2>/dev/null' INT TERM
if timeout 60 xdotool search --sync --name '^SigilmarkFile Viewer$' >/dev/null; then
  sleep 1
  import -window root "$screenshot" 2>/dev/null
  echo "run: the window is on a virtual display; a screenshot of it is $screenshot (taken again every 5 seconds; Ctrl+C ends the run)"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    import -window root "$screenshot.tmp.png" 2>/dev/null && mv "$screenshot.tmp.png" "$screenshot"
  done
fi
wait "$pid"
INNER
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash build/dev/virtual-display.sh \
    "$PWD/build/dev/src/SigilmarkFileViewer" "$package" "$screenshot"
fi
exec build/dev/src/SigilmarkFileViewer "$package"
