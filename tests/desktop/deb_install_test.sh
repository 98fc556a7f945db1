#!/usr/bin/env bash
# The Debian package end to end: builds the .deb, installs it with dpkg, shows
# that the system knows the package type and its viewer, and that xdg-open
# opens a .dvnproof in the viewer's window, then removes the package again so
# the machine is left as it was.
#   tests/desktop/deb_install_test.sh [BUILD_DIR]      (default build/ci)
#
# Installing needs root (dpkg); scripts/test.sh runs it once per run. The checks:
#   - the .deb holds the viewer, the verifier, the desktop entry, the MIME
#     definition, the icons, the manual pages, the software-centre entry, the
#     copyright and the changelog;
#   - lintian finds no error and no warning in it (see the overrides note in
#     cmake/SigilmarkPackaging.cmake), desktop-file-validate passes its
#     desktop entry and
#     `appstreamcli validate --no-net` its metainfo file (these need no root);
#   - after dpkg -i, `xdg-mime query filetype` names application/x-dvnproof
#     for a package, also for one renamed without the extension (the magic),
#     and `xdg-mime query default` names the viewer's desktop entry;
#   - `xdg-open` on a package whose name holds a blank opens a window titled
#     "SigilmarkFile Viewer" (found with xdotool) that shows that package's
#     file name (read from the window's accessibility tree);
#   - after dpkg -r the files and the association are gone.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/ci}
name=sigilmark-file-viewer
entry=$name.desktop

fail() {
  echo "deb_install_test: FAIL: $*" >&2
  exit 1
}

for tool in cpack dpkg lintian desktop-file-validate appstreamcli xdg-open xdg-mime xdotool \
  update-mime-database update-desktop-database; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup-deps.sh --test)"
done
if grep -q '^SIGILMARK_BUILD_GUI:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "deb_install_test: skipped: $build was configured without the window (SIGILMARK_BUILD_GUI=OFF)"
  exit 0
fi
[[ -x "$build/src/SigilmarkFileViewer" ]] || fail "no viewer in $build (build it first)"

work=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_deb_XXXXXX")
installed=0
sudo_cmd=()
cleanup() {
  if ((installed)); then
    "${sudo_cmd[@]}" dpkg -r "$name" >/dev/null || echo "deb_install_test: dpkg -r $name failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "deb_install_test: building the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
[[ -n "$deb" ]] || fail "cpack made no ${name}_*.deb"

metainfo=./usr/share/metainfo/invalid.sigilmark.FileViewer.metainfo.xml
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/SigilmarkFileViewer ./usr/bin/sigilmark-verify \
  ./usr/lib/sigilmark-file-viewer/plugins/libsigilmark-player.so \
  ./usr/lib/sigilmark-file-viewer/plugins/libsigilmark-report-render.so \
  ./usr/lib/sigilmark-file-viewer/plugins/libsigilmark-crypto.so \
  "./usr/share/applications/$entry" "./usr/share/mime/packages/$name.xml" \
  "./usr/share/icons/hicolor/48x48/apps/$name.png" \
  "./usr/share/icons/hicolor/scalable/apps/$name.svg" \
  ./usr/share/man/man1/sigilmark-verify.1.gz ./usr/share/man/man1/SigilmarkFileViewer.1.gz \
  "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.gz" "$metainfo"; do
  grep -qF " $path" <<<"$contents" || fail "the .deb lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
for dependency in libqt6widgets6 libqt6multimedia6 gstreamer1.0-plugins-good gstreamer1.0-libav \
  libcairo2 libpango-1.0-0 libjpeg62-turbo libavcodec59 libswscale6 libssl3 libcrypto++8 \
  libsecp256k1-1; do
  grep -q "$dependency" <<<"$depends" || fail "the .deb does not depend on $dependency: $depends"
done

echo "deb_install_test: lintian, desktop-file-validate and appstreamcli on the package"
# Errors and warnings fail; informational tags are not shown.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
dpkg-deb --extract "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/$entry" ||
  fail "the desktop entry is not valid"
appstreamcli validate --no-net "$work/root/$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli finds the metainfo file invalid"; }

if [[ $(id -u) -ne 0 ]]; then
  if sudo -n true 2>/dev/null; then
    sudo_cmd=(sudo)
  else
    echo "deb_install_test: the install part is skipped: installing a .deb needs root"
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  fail "$name is installed already; remove it (dpkg -r $name) so this test can leave the machine as it found it"
fi

echo "deb_install_test: installing $(basename "$deb")"
installed=1
"${sudo_cmd[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
desktop-file-validate "/usr/share/applications/$entry" || fail "the installed desktop entry is not valid"

# A package named with a blank, so that the entry's %f is seen to pass it whole.
mkdir -p "$work/inbox"
package="$work/inbox/harbour wall.dvnproof"
"$build/tools/make-demo-package" "$package" >/dev/null
cp "$package" "$work/inbox/renamed-package.bin"
# The installed verifier unlocks it: the crypto library, which both programs
# open at run time, is found at its place beside bin/.
key=$(sed -n 's/^Unlock key: *//p' "$work/inbox/derravon-unlock-key.txt")
/usr/bin/sigilmark-verify --key "$key" "$package" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "the installed sigilmark-verify did not verify the demo package"; }

filetype=$(xdg-mime query filetype "$package")
[[ $filetype == application/x-dvnproof ]] || fail "xdg-mime query filetype gives '$filetype'"
filetype=$(xdg-mime query filetype "$work/inbox/renamed-package.bin")
[[ $filetype == application/x-dvnproof ]] ||
  fail "a package without its extension is '$filetype' (the magic does not match)"
default=$(xdg-mime query default application/x-dvnproof)
[[ $default == "$entry" ]] || fail "xdg-mime query default gives '$default', not $entry"

echo "deb_install_test: xdg-open on a package, on a virtual display"
cat >"$work/open.sh" <<'INNER'
set -euo pipefail
package=$1
here=$2
xdg-open "$package" >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --name '^SigilmarkFile Viewer$' | head -n 1) || {
  echo "no window titled SigilmarkFile Viewer appeared after xdg-open" >&2
  exit 1
}
pid=$(xdotool getwindowpid "$window")
status=0
/usr/bin/python3 - "$pid" "$(basename "$package")" "$here" <<'PY' || status=$?
import sys
sys.path.insert(0, sys.argv[3])
import viewer_atspi as at
pid, file_name = int(sys.argv[1]), sys.argv[2]
viewer = at.Viewer(pid=pid, timeout=60)
try:
    viewer.wait(at.LABEL, name=file_name, timeout=60)
except at.NotFound:
    print(f"the window opened by xdg-open does not show {file_name}; it shows: "
          + " | ".join(viewer.labels()), file=sys.stderr)
    sys.exit(1)
print(f"the viewer (pid {pid}) shows {file_name}")
PY
kill "$pid" 2>/dev/null || true
exit "$status"
INNER
tests/desktop/with_desktop.sh --a11y -- bash "$work/open.sh" "$package" "$PWD/tests/desktop" ||
  fail "xdg-open did not open the package in the viewer"

echo "deb_install_test: removing the package"
"${sudo_cmd[@]}" dpkg -r "$name" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
installed=0
[[ ! -e /usr/bin/SigilmarkFileViewer && ! -e "/usr/share/applications/$entry" ]] ||
  fail "files are left after dpkg -r"
default=$(xdg-mime query default application/x-dvnproof)
[[ -z $default ]] || fail "after dpkg -r the type still opens with '$default'"
echo "deb_install_test: ok"
