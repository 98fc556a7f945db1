"""The window's unlock time against the verifier's, on the same packages.

    window_unlock.py VIEWER VERIFIER KEY ROUNDS PACKAGE [PACKAGE ...]

Run inside tests/desktop/with_desktop.sh --a11y. Each round times, for each
PACKAGE in turn: the verifier unlocking it (`VERIFIER --key KEY PACKAGE`,
process start to exit), and the window unlocking it: the viewer is started
with the package on its command line, KEY is typed into the key field
through AT-SPI, and the time runs from pressing "Open" until the File line
reads that the decrypted media matches. The package is read once just
before each timed command, so both meet it in the page cache. Prints the
median of each and their ratio (window / verifier).
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "desktop"))
import viewer_atspi as at  # noqa: E402

# The File line's accessible name: "File — <state>. <sentence>".
FILE_LINE = "File — "
FILE_CONFIRMED = "Decrypted media matches the fingerprint recorded in this package."


def read_once(path):
    with open(path, "rb") as package:
        while package.read(1 << 22):
            pass


def verifier_seconds(verifier, key, package):
    read_once(package)
    start = time.monotonic()
    subprocess.run([verifier, "--key", key, package], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def window_seconds(viewer_bin, key, package):
    read_once(package)
    viewer = subprocess.Popen([viewer_bin, package], stderr=subprocess.DEVNULL)
    try:
        window = at.Viewer(pid=viewer.pid, timeout=60)
        at.set_text(window.key_field(), key)
        line = window.wait(at.LABEL, prefix=FILE_LINE)
        open_button = window.button("Open", enabled=True)
        start = time.monotonic()
        at.press(open_button)
        deadline = start + 600
        # The File line's own node is asked, not the whole tree: a cheap call
        # every few milliseconds.
        while not at._name(line).endswith(FILE_CONFIRMED):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{os.path.basename(package)}: no File line in 600 s")
            if viewer.poll() is not None:
                raise RuntimeError(f"the viewer ended with {viewer.returncode}")
            time.sleep(0.005)
        return time.monotonic() - start
    finally:
        at.stop(viewer)


def main():
    if len(sys.argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    viewer_bin, verifier, key, rounds = sys.argv[1:5]
    packages = sys.argv[5:]
    times = {package: ([], []) for package in packages}
    for _ in range(int(rounds)):
        for package in packages:
            verifier_times, window_times = times[package]
            verifier_times.append(verifier_seconds(verifier, key, package))
            window_times.append(window_seconds(viewer_bin, key, package))
    for package in packages:
        verifier_times, window_times = times[package]
        base = statistics.median(verifier_times)
        value = statistics.median(window_times)
        print(f"unlock of {os.path.basename(package)} "
              f"({os.path.getsize(package) / (1 << 20):.0f} MiB), median of {rounds}: "
              f"verifier {base:.2f} s, window (Open to the File line) {value:.2f} s, "
              f"ratio {value / base:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
