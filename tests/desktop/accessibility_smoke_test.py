"""The viewer driven by an accessibility client alone, as a screen reader would.

    accessibility_smoke_test.py VIEWER MAKE_DEMO_PACKAGE

Run inside tests/desktop/with_desktop.sh --a11y (a virtual display and a
session bus with AT-SPI). Starts the viewer on a demo package, finds the
controls by accessible role and name, types the key from the package's note
into the key field through EditableText, presses "Open" through its action,
and then finds the unlocked page's "Save verified media" button and the
confirmed File line. Every name that cannot be found is reported, not only the
first. Exit 77 (skipped) only when the accessibility bus cannot be reached.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import viewer_atspi as at
except ImportError as error:
    print(f"accessibility_smoke_test: skipped, no AT-SPI client: {error}")
    sys.exit(77)

# What a screen reader must be able to find on the page of an open package.
# Each is a role, and a name or the start of one.
CONTROLS_OF_OPEN_PACKAGE = [
    (at.BUTTON, "Choose a .dvnproof file", None),
    (at.TEXT_ROLES, "Unlock key", None),
    (at.BUTTON, "Open", None),
    (at.BUTTON, "Check date stamp", None),
]
# And once it is unlocked.
CONTROLS_OF_UNLOCKED_PACKAGE = [
    (at.BUTTON, "Save verified media", None),
    (at.LABEL, None, "File — confirmed."),
    (at.LABEL, None, "Signature — confirmed."),
]


def role_text(roles):
    return roles if isinstance(roles, str) else "/".join(roles)


def all_found(window, failure, controls, timeout):
    """Waits for each of `controls`; prints every one that did not show, and
    the labels shown, after `failure`. True when all showed."""
    missing = []
    for roles, name, prefix in controls:
        try:
            window.wait(roles, name=name, prefix=prefix, timeout=timeout)
        except at.NotFound:
            missing.append(f'{role_text(roles)} "{name or prefix}"')
    if missing:
        print(f"FAIL: {failure}: " + "; ".join(missing))
        print("labels shown: " + " | ".join(window.labels()))
    return not missing


def main():
    viewer_bin, make_demo = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="sigilmark_a11y_") as folder:
        package = os.path.join(folder, "derravon-demo.dvnproof")
        subprocess.run([make_demo, package], check=True, stdout=subprocess.DEVNULL)
        key = at.key_from_note(os.path.join(folder, "derravon-unlock-key.txt"))

        viewer = subprocess.Popen([viewer_bin, package])
        try:
            try:
                window = at.Viewer(pid=viewer.pid, timeout=60)
            except at.NotFound as error:
                if viewer.poll() is not None:
                    print(f"FAIL: the viewer ended with {viewer.returncode} before its window showed")
                    return 1
                print(f"FAIL: {error}")
                return 1

            if not all_found(window, "not found by accessible role and name",
                             CONTROLS_OF_OPEN_PACKAGE, timeout=20):
                return 1

            # The package named on the command line never fills the key field.
            field = window.key_field()
            if field.queryText().characterCount != 0:
                print("FAIL: the key field is not empty for a package named on the command line")
                return 1

            at.unlock(window, key)
            if not all_found(window, "after the unlock, not found", CONTROLS_OF_UNLOCKED_PACKAGE,
                             timeout=120):
                return 1
            print("ok: every control found by role and name; unlocked through AT-SPI")
            return 0
        finally:
            at.stop(viewer)


if __name__ == "__main__":
    sys.exit(main())
