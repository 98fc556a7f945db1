"""Resident memory of the viewer while it plays a video, against a bare player.

    playback_memory.py VIEWER BARE_PLAYER KEY PACKAGE MEDIA [PACKAGE MEDIA ...]

Run inside tests/desktop/with_desktop.sh --a11y. For each PACKAGE (a
.dvnproof sealing the video file MEDIA) in turn: starts BARE_PLAYER (a bare
QMediaPlayer and QVideoWidget, bench/desktop/bare_player.cpp) on MEDIA, and
the viewer on PACKAGE, which it unlocks with KEY and plays by pressing
"Play" through AT-SPI; samples each process's resident set (VmRSS) every
100 ms for PLAYBACK_SECONDS (environment, default 8) of playback. The
viewer's peak is taken over the playback only, not over the unlock before
it. Prints the peak of each and their ratio.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "desktop"))
import viewer_atspi as at  # noqa: E402

MIB = 1024 * 1024


def resident_bytes(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sample_peak(process, name, seconds):
    """The peak resident set over `seconds`, once it is seen to play."""
    cpu_before = cpu_seconds(process.pid)
    peak = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        peak = max(peak, resident_bytes(process.pid))
        time.sleep(0.1)
    busy = cpu_seconds(process.pid) - cpu_before
    if busy < 0.1 * seconds:
        raise RuntimeError(f"{name}: {busy:.2f} s of CPU in {seconds} s: "
                           "the video does not seem to play")
    if process.poll() is not None:
        raise RuntimeError(f"{name} ended with {process.returncode} during playback")
    return peak


def playing_peak(viewer_bin, package, key, seconds):
    viewer = subprocess.Popen([viewer_bin, package], stderr=subprocess.DEVNULL)
    try:
        window = at.Viewer(pid=viewer.pid, timeout=60)
        at.unlock(window, key)
        play = window.button("Play", timeout=300)
        at.press(play)
        # Playing is seen from outside as the player thread using the CPU; the
        # page itself says nothing while a video plays.
        return sample_peak(viewer, os.path.basename(package), seconds)
    finally:
        at.stop(viewer)


def bare_peak(bare_bin, media, seconds):
    player = subprocess.Popen([bare_bin, media], stderr=subprocess.DEVNULL)
    try:
        # It plays from its start, as the viewer plays from "Play".
        return sample_peak(player, os.path.basename(media), seconds)
    finally:
        at.stop(player)


def main():
    viewer_bin, bare_bin, key = sys.argv[1:4]
    pairs = sys.argv[4:]
    if not pairs or len(pairs) % 2:
        print(__doc__, file=sys.stderr)
        return 2
    seconds = float(os.environ.get("PLAYBACK_SECONDS", "8"))
    for package, media in zip(pairs[0::2], pairs[1::2]):
        base = bare_peak(bare_bin, media, seconds)
        value = playing_peak(viewer_bin, package, key, seconds)
        print(f"resident while playing {os.path.basename(media)}, peak over {seconds:g} s: "
              f"bare player {base / MIB:.1f} MiB, viewer {value / MIB:.1f} MiB, "
              f"ratio {value / base:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
