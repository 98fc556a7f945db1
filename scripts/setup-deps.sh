#!/usr/bin/env bash
# Installs what the project needs on Debian 12, skipping what is there.
#   scripts/setup-deps.sh            building and running the viewer (scripts/run.sh)
#   scripts/setup-deps.sh --test     also what only the tests use (scripts/test.sh):
#                                    clang, the Windows cross compiler and Wine,
#                                    valgrind, ImageMagick, a virtual display, the
#                                    accessibility bus, test media and the desktop
#                                    integration tools
#   scripts/setup-deps.sh --package  what making the .deb needs (scripts/package.sh):
#                                    the build without the test framework, and
#                                    file, dpkg-dev and lintian
# Then the pinned Space Mono font package the window embeds (scripts/setup-fonts.sh).
# The old --gui switch is still accepted and changes nothing: the window is always built.
#
# Runs as root, or as a user who may use sudo. Prints one line per phase; apt's
# and dpkg's own output goes to a log file whose path is printed, and is shown
# in full only when a phase fails.
set -euo pipefail

# Building the viewer and the verifier, and running the window.
packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libsecp256k1-dev libcrypto++-dev nlohmann-json3-dev libcurl4-openssl-dev
  python3 openssl ca-certificates
  # The damage map reads MP4/MOV sample tables through libavformat.
  libavformat-dev
  # The window: Qt 6 Widgets and Multimedia, the xcb and offscreen platform
  # plug-ins (not pulled in without recommends), and the GStreamer plug-ins its
  # media backend plays MP4 (H.264/AAC), M4A, MP3 and WAV with.
  qt6-base-dev qt6-multimedia-dev libqt6multimediawidgets6 qt6-base-dev-tools qt6-qpa-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav fonts-inter
  # The player library answers Qt's GStreamer sink's request for an OpenGL
  # context through GStreamer's GL library (src/ui/player/gl_context_handoff.h).
  libgstreamer-plugins-base1.0-dev
  # Report files: PDF through cairo and pango, JPEG thumbnails through libjpeg.
  libcairo2-dev libpango1.0-dev libjpeg-dev
  # A video's still frame in a report also decodes and scales.
  libavcodec-dev libswscale-dev
)
# The test framework and Google Benchmark: the demo package tool that
# scripts/run.sh builds is built with the test support, and a configuration
# with the tests or the benchmarks (every one but the package's) needs both.
# The window's tests also read Qt's platform headers (a screen's DPI changed
# on the offscreen platform).
framework_packages=(libgtest-dev libgmock-dev libbenchmark-dev qt6-base-private-dev)
# The .deb: cpack's DEB generator runs file and dpkg-shlibdeps; lintian checks it.
package_packages=(file dpkg-dev lintian)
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
  # The .deb test: the MIME database, desktop entries and xdg-open, and the
  # checks of the desktop entry and the software-centre entry.
  shared-mime-info desktop-file-utils xdg-utils libfile-mimeinfo-perl appstream
  # Report files read back: pdftotext, pdffonts, pdfinfo, pdftoppm; qpdf --check.
  poppler-utils qpdf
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
what="building and running the viewer"
case "${1:-}" in
  --test)
    packages+=("${framework_packages[@]}" "${package_packages[@]}" "${test_packages[@]}")
    what="building the viewer and running every test"
    ;;
  --package)
    packages+=("${package_packages[@]}")
    what="building the viewer and making its .deb"
    ;;
  *)
    packages+=("${framework_packages[@]}")
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
  fi
  log=$(mktemp "${TMPDIR:-/tmp}/sigilmark-setup.XXXXXX.log")
  # One phase: a line saying what runs, its output in the log, the log shown
  # in full when it fails.
  phase() {
    local title=$1
    shift
    echo "setup: $title (log: $log)"
    if ! "$@" >>"$log" 2>&1; then
      cat "$log" >&2
      echo "setup: failed while $title; the output above is in $log" >&2
      exit 1
    fi
  }
  phase "updating the package lists" "${sudo_cmd[@]}" apt-get update
  # How many packages apt will install, dependencies included, for the line
  # that says so. wine32 is not needed: the runner is 64-bit only.
  apt_install=(apt-get install -y --no-install-recommends)
  count=$(DEBIAN_FRONTEND=noninteractive apt-get install -s --no-install-recommends \
    "${missing[@]}" 2>>"$log" | grep -c '^Inst ' || true)
  # A simulation that fails (a name apt does not know) counts nothing; the
  # install below then fails and shows why.
  if ((count == 0)); then
    count=${#missing[@]}
  fi
  phase "installing $count packages for $what" \
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive "${apt_install[@]}" "${missing[@]}"
  rm -f "$log"
else
  echo "setup: all packages for $what present"
fi

# Space Mono, from its pinned npm package (Inter is fonts-inter above).
"$(dirname "$0")/setup-fonts.sh"
