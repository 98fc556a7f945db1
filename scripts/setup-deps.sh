#!/usr/bin/env bash
# Installs what the project needs on Debian 12, skipping what is there.
#   scripts/setup-deps.sh            building and running the viewer (scripts/run.sh)
#   scripts/setup-deps.sh --test     also what only the tests use (scripts/test.sh):
#                                    clang, the Windows cross compiler and Wine,
#                                    valgrind, ImageMagick, a virtual display, the
#                                    accessibility bus, test media and the desktop
#                                    integration tools
# Then the pinned Space Mono font package the window embeds (scripts/setup-fonts.sh).
# The old --gui switch is still accepted and changes nothing: the window is always built.
set -euo pipefail

# Building the viewer and the verifier, and running the window. The test
# framework and Google Benchmark are here too: the demo package tool is built
# with the test support, and configuring needs both.
packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libsecp256k1-dev libcrypto++-dev nlohmann-json3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl ca-certificates
  # The window: Qt 6 Widgets and Multimedia, the xcb and offscreen platform
  # plug-ins (not pulled in without recommends), and the GStreamer plug-ins its
  # media backend plays MP4 (H.264/AAC), M4A, MP3 and WAV with.
  qt6-base-dev qt6-multimedia-dev libqt6multimediawidgets6 qt6-base-dev-tools qt6-qpa-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav fonts-inter
)
test_packages=(
  clang-14 clang-format libclang-rt-14-dev python3-cryptography time
  # The Windows host runner: cross compiler and Wine, run under a virtual display.
  g++-mingw-w64-x86-64 wine wine64 xvfb xauth xdotool x11-utils imagemagick
  valgrind
  # Playback tests, screenshots and the desktop benchmark: media made at test
  # time, played under Xvfb; the first-frame probe watches X DAMAGE events.
  ffmpeg gstreamer1.0-tools libxdamage-dev
  # The accessibility smoke test drives the window over AT-SPI on a session bus.
  dbus at-spi2-core python3-pyatspi
  # The .deb test: the MIME database, desktop entries and xdg-open.
  dpkg-dev shared-mime-info desktop-file-utils xdg-utils libfile-mimeinfo-perl
)
# Node.js may come from another packaging (with npm bundled): ask for the
# commands, not the Debian package names. npm fetches the Space Mono font the
# window embeds; the tests also run the local chain with node.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
if [[ "${1:-}" == "--test" ]]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
  fi
  # wine32 is not needed: the runner is 64-bit only.
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
else
  echo "setup: all packages present"
fi

# Space Mono, from its pinned npm package (Inter is fonts-inter above).
"$(dirname "$0")/setup-fonts.sh"
