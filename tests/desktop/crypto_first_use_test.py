"""The window loads the crypto libraries at its first unlock, not before.

    crypto_first_use_test.py VIEWER MAKE_DEMO_PACKAGE

Run inside tests/desktop/with_desktop.sh --a11y. Starts the real viewer on a
demo package named on its command line, which it opens (inspects) before its
first frame, and reads the process's /proc/PID/maps once the open package's
page shows: neither libsigilmark-crypto.so nor what it brings (OpenSSL's
libcrypto, Crypto++, libsecp256k1) may be mapped. Then unlocks the package
through AT-SPI and, once the File line is confirmed, finds them all mapped:
the viewer found the crypto library at its place beside its own folder, as an
installed viewer does. A copy of the viewer without the library beside it
still opens the package, and its unlock fails with a sentence that says the
crypto library could not be loaded. Exit 77 (skipped) only when the
accessibility bus cannot be reached.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import viewer_atspi as at
except ImportError as error:
    print(f"crypto_first_use_test: skipped, no AT-SPI client: {error}")
    sys.exit(77)

# File names of the mapped libraries, by what they are.
CRYPTO_LIBRARIES = {
    "the crypto library": re.compile(r"^libsigilmark-crypto\.so$"),
    "OpenSSL's libcrypto": re.compile(r"^libcrypto\.so\.\d+$"),
    "Crypto++": re.compile(r"^libcrypto\+\+\.so\.\d+"),
    "libsecp256k1": re.compile(r"^libsecp256k1\.so\.\d+"),
}


def mapped_files(pid):
    """The file names (without folders) of every file mapped into `pid`."""
    names = set()
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                names.add(os.path.basename(fields[5].rstrip("\n")))
    return names


def crypto_mapped(pid):
    """Which of CRYPTO_LIBRARIES are mapped into `pid`."""
    names = mapped_files(pid)
    return {what for what, pattern in CRYPTO_LIBRARIES.items()
            if any(pattern.match(name) for name in names)}


def open_window(viewer_bin, package):
    """Starts the viewer on `package` and waits for the package's page. The
    process and its window, or the process and None after saying why."""
    viewer = subprocess.Popen([viewer_bin, package])
    try:
        window = at.Viewer(pid=viewer.pid, timeout=60)
    except at.NotFound as error:
        if viewer.poll() is not None:
            print(f"FAIL: the viewer ended with {viewer.returncode} before its window showed")
        else:
            print(f"FAIL: {error}")
        return viewer, None
    try:
        # The package's page: it was opened before the first frame.
        window.wait(at.LABEL, name=os.path.basename(package), timeout=30)
        window.button("Open", timeout=30)
    except at.NotFound as error:
        print(f"FAIL: {error}; labels shown: " + " | ".join(window.labels()))
        return viewer, None
    return viewer, window


def unlock_maps_the_library(viewer_bin, package, key):
    viewer, window = open_window(viewer_bin, package)
    try:
        if window is None:
            return False
        early = crypto_mapped(viewer.pid)
        if early:
            print("FAIL: mapped after the package was opened, before any unlock: "
                  + ", ".join(sorted(early)))
            return False
        at.unlock(window, key)
        try:
            window.wait(at.LABEL, prefix="File — confirmed.", timeout=120)
        except at.NotFound:
            print("FAIL: the unlock did not confirm the File line; labels shown: "
                  + " | ".join(window.labels()))
            return False
        missing = set(CRYPTO_LIBRARIES) - crypto_mapped(viewer.pid)
        if missing:
            print("FAIL: not mapped after the unlock: " + ", ".join(sorted(missing)))
            return False
        print("ok: no crypto library mapped after the open; all mapped after the unlock")
        return True
    finally:
        at.stop(viewer)


def unlock_without_the_library_says_why(viewer_bin, package, key, folder):
    # A folder of its own, with nothing at the library's place beside it.
    copy = os.path.join(folder, "bin", "SigilmarkFileViewer")
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(viewer_bin, copy)
    viewer, window = open_window(copy, package)
    try:
        if window is None:
            return False
        at.unlock(window, key)
        sentence = "The package could not be unlocked: The crypto library could not be loaded"
        try:
            window.wait(at.LABEL, prefix=sentence, timeout=60)
        except at.NotFound:
            print("FAIL: without the library, the unlock does not say so; labels shown: "
                  + " | ".join(window.labels()))
            return False
        print("ok: without the library the package opens and the unlock says why it failed")
        return True
    finally:
        at.stop(viewer)


def main():
    viewer_bin, make_demo = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="sigilmark_crypto_") as folder:
        package = os.path.join(folder, "derravon-demo.dvnproof")
        subprocess.run([make_demo, package], check=True, stdout=subprocess.DEVNULL)
        key = at.key_from_note(os.path.join(folder, "derravon-unlock-key.txt"))
        if not unlock_maps_the_library(viewer_bin, package, key):
            return 1
        if not unlock_without_the_library_says_why(viewer_bin, package, key, folder):
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
