#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is there.
#   scripts/setup-deps.sh            build and test dependencies
#   scripts/setup-deps.sh --gui      also the Qt viewer's
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libsecp256k1-dev libcrypto++-dev nlohmann-json3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 clang-format libclang-rt-14-dev
  python3 python3-cryptography openssl ca-certificates
  # The Windows host runner: cross compiler and Wine, run under a virtual display.
  g++-mingw-w64-x86-64 wine wine64 xvfb xauth xdotool x11-utils imagemagick
  valgrind time
)
# Node.js may come from another packaging (with npm bundled): ask for the
# commands, not the Debian package names.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
if [[ "${1:-}" == "--gui" ]]; then
  packages+=(qt6-base-dev qt6-multimedia-dev libqt6multimediawidgets6 qt6-base-dev-tools
             gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
             gstreamer1.0-libav fonts-inter)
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
