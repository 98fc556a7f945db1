#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, optionally with a private
# D-Bus session that carries the accessibility bus (AT-SPI), as a screen
# reader finds it on a desktop.
#   tests/desktop/with_desktop.sh [--a11y] [--screen WxHxD] -- COMMAND [ARGS...]
#
# The display number comes from Xvfb itself (-displayfd), so several runs can
# go in parallel. Exit status: the command's; 77 when the display or the
# accessibility bus cannot be started (a test reports that as skipped).
set -euo pipefail

a11y=0
screen=1280x1024x24
while (($#)); do
  case $1 in
    --a11y) a11y=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: $0 [--a11y] [--screen WxHxD] -- COMMAND [ARGS...]" >&2
  exit 2
fi

if [[ "${SIGILMARK_DESKTOP_INNER:-0}" != 1 ]]; then
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with_desktop: Xvfb is not installed (scripts/setup-deps.sh --test)" >&2
    exit 77
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_desktop_XXXXXX")
  xvfb_pid=""
  cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$work/display" ]]; then
    echo "with_desktop: Xvfb did not start: $(tail -n 3 "$work/xvfb.log")" >&2
    exit 77
  fi
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"

  status=0
  if ((a11y)); then
    if ! command -v dbus-run-session >/dev/null 2>&1 || [[ ! -x /usr/libexec/at-spi-bus-launcher ]]; then
      echo "with_desktop: no D-Bus session or AT-SPI (dbus, at-spi2-core)" >&2
      exit 77
    fi
    SIGILMARK_DESKTOP_INNER=1 dbus-run-session -- "$0" --a11y -- "$@" || status=$?
  else
    "$@" || status=$?
  fi
  exit "$status"
fi

# Inside the private session bus: start the accessibility bus, then the command.
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null || true' EXIT
a11y_up=0
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1; then
    a11y_up=1
    break
  fi
  sleep 0.1
done
if ((!a11y_up)); then
  echo "with_desktop: the accessibility bus did not start" >&2
  exit 77
fi
# Qt (and every toolkit) then exposes its widgets on that bus.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
status=0
"$@" || status=$?
exit "$status"
