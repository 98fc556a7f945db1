"""Takes the README's screenshots: the viewer driven over AT-SPI through its
states, each window grabbed from the X server (video included).

    screenshot_tour.py VIEWER OUT_DIR IMAGE_PACKAGE IMAGE_KEY VIDEO_PACKAGE VIDEO_KEY NOT_A_PACKAGE \
        [STAMPED_PACKAGE STAMPED_KEY SIGNERS_CONFIG]

STAMPED_PACKAGE names a date-stamp transaction that the endpoint in
SIGILMARK_POLYGON_RPC confirms, signed by a signer that the known-signers book
under SIGNERS_CONFIG (given to that shot alone as XDG_CONFIG_HOME) names.

Run inside tests/desktop/with_desktop.sh --a11y with a screen large enough for
the 200 % window (scripts/screenshots.sh does both). Needs xdotool and
ImageMagick's import. The unlocked states are taken with a taller window, so
the media panel below the fold is in the picture.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_atspi as at  # noqa: E402

TALL = (1100, 1280)
# The video panel is taller: the picture spans the page width at 16:9.
TALL_VIDEO = (1100, 1480)
# The whole page of an unlocked image, from the file name to the footer.
TALL_WHOLE = (1100, 1640)


class Run:
    """One viewer process, its window in the AT-SPI tree and its X window id."""

    def __init__(self, viewer_bin, package=None, scale=None, environment=None):
        env = dict(os.environ)
        env.update(environment or {})
        if scale is not None:
            env["QT_SCALE_FACTOR"] = str(scale)
        self.scale = scale or 1
        args = [viewer_bin] + ([package] if package else [])
        self.process = subprocess.Popen(args, env=env, stderr=subprocess.DEVNULL)
        self.viewer = at.Viewer(pid=self.process.pid, timeout=60)
        self.window_id = at.wait_until(self._window_id, 30, "no X window for the viewer")

    def _window_id(self):
        found = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid), "--name",
                                f"^{at.WINDOW_TITLE}$"], capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def resize(self, width, height):
        subprocess.run(["xdotool", "windowsize", "--sync", self.window_id,
                        str(width * self.scale), str(height * self.scale)], check=True)

    def settle(self):
        # No repaint signal reaches an outside client: give the last redraw
        # (and a video frame) a moment to reach the screen.
        time.sleep(1.0)

    def grab(self, path):
        self.settle()
        subprocess.run(["import", "-window", self.window_id, "-strip", "-define",
                        "png:compression-level=9", path], check=True)
        print(f"wrote {path}")

    def close(self):
        at.stop(self.process)


def unlocked_image(run, key):
    at.unlock(run.viewer, key)
    run.viewer.wait(at.BUTTON, name="Save verified media", timeout=120)
    run.resize(*TALL)
    # The image decodes off the UI thread (no signal reaches an outside
    # client); grab() gives it a moment before the picture is taken.


def take_named(args, name):
    """Takes `--name PACKAGE KEY` out of args; (PACKAGE, KEY) or None."""
    if name not in args:
        return None
    at_ = args.index(name)
    package, key = args[at_ + 1], args[at_ + 2]
    del args[at_:at_ + 3]
    return package, key


def main():
    long_title = take_named(sys.argv, "--long-title")
    bidi_name = take_named(sys.argv, "--bidi-name")
    damaged = take_named(sys.argv, "--damaged")
    viewer_bin, out = sys.argv[1], sys.argv[2]
    image_package, image_key, video_package, video_key, not_a_package = sys.argv[3:8]
    os.makedirs(out, exist_ok=True)

    def shot(name, package=None, scale=None, action=None, environment=None):
        run = Run(viewer_bin, package, scale, environment)
        try:
            run.viewer.button("Choose a .dvnproof file")
            if action is not None:
                action(run)
            run.grab(os.path.join(out, name))
        finally:
            run.close()

    shot("01-empty.png")
    shot("02-open-locked.png", image_package,
         action=lambda run: run.viewer.button("Open", enabled=True))
    shot("03-unlocked-image.png", image_package,
         action=lambda run: unlocked_image(run, image_key))

    def playing_video(run):
        at.unlock(run.viewer, video_key)
        run.viewer.wait(at.BUTTON, name="Save verified media", timeout=120)
        run.resize(*TALL_VIDEO)
        at.press(run.viewer.button("Play"))
        time.sleep(2.5)

    shot("04-unlocked-video-playing.png", video_package, action=playing_video)

    def wrong_key(run):
        at.unlock(run.viewer, "wrong-key-0000")
        run.viewer.wait(at.LABEL, name="That unlock key does not open this file.", timeout=120)

    shot("05-wrong-key.png", image_package, action=wrong_key)
    shot("06-not-a-package.png", not_a_package,
         action=lambda run: run.viewer.button("Open", enabled=False))
    shot("07-scale-200.png", image_package, scale=2,
         action=lambda run: unlocked_image(run, image_key))

    # Sender text: wrapped inside the page, and shown with its controls as
    # visible escapes.
    if long_title is not None:
        shot("09-long-title.png", long_title[0],
             action=lambda run: unlocked_image(run, long_title[1]))
    if bidi_name is not None:
        def bidi_unlocked(run):
            unlocked_image(run, bidi_name[1])
            run.resize(*TALL_WHOLE)  # the file name at the top in the picture too

        shot("10-bidi-file-name.png", bidi_name[0], action=bidi_unlocked)

    # Damaged media: where it breaks, under the error sentence, and its bar.
    if damaged is not None:
        def damaged_video(run):
            at.unlock(run.viewer, damaged[1])
            run.viewer.wait(at.BUTTON, name="Save the authentic part\u2026", timeout=120)
            run.resize(*TALL)

        shot("11-damaged-video.png", damaged[0], action=damaged_video)

    if len(sys.argv) >= 11:
        stamped_package, stamped_key, signers_config = sys.argv[8:11]

        def known_signer_block_time(run):
            unlocked_image(run, stamped_key)
            run.viewer.wait(at.LABEL, prefix="Known signer: ", timeout=30)
            at.press(run.viewer.button("Check date stamp", enabled=True))
            run.viewer.wait(at.LABEL, prefix="Stamped in block ", timeout=60)

        shot("08-known-signer-block-time.png", stamped_package, action=known_signer_block_time,
             environment={"XDG_CONFIG_HOME": signers_config})
    return 0


if __name__ == "__main__":
    sys.exit(main())
