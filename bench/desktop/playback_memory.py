"""Resident memory of the viewer while it plays a video, against a small one.

    playback_memory.py VIEWER BASELINE.dvnproof MEASURED.dvnproof KEY [SECONDS]

Run inside tests/desktop/with_desktop.sh --a11y. For each package in turn
(the small baseline video first, then the large one), starts the viewer on
it, unlocks it with KEY and presses "Play" through AT-SPI, and then samples
the process's resident set (VmRSS) every 100 ms for SECONDS (default 8). The
peak is taken over the playback only, not over the unlock before it. Prints
the peak of each and their ratio.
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


def playing_peak(viewer_bin, package, key, seconds):
    viewer = subprocess.Popen([viewer_bin, package], stderr=subprocess.DEVNULL)
    try:
        window = at.Viewer(pid=viewer.pid, timeout=60)
        at.unlock(window, key)
        play = window.button("Play", timeout=300)
        at.press(play)
        # Playing is seen from outside as the player thread using the CPU; the
        # page itself says nothing while a video plays.
        cpu_before = cpu_seconds(viewer.pid)
        peak = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            peak = max(peak, resident_bytes(viewer.pid))
            time.sleep(0.1)
        busy = cpu_seconds(viewer.pid) - cpu_before
        if busy < 0.1 * seconds:
            raise RuntimeError(f"{os.path.basename(package)}: the viewer used {busy:.2f} s of CPU "
                               f"in {seconds} s after Play: the video does not seem to play")
        if viewer.poll() is not None:
            raise RuntimeError(f"the viewer ended with {viewer.returncode} during playback")
        return peak
    finally:
        at.stop(viewer)


def main():
    viewer_bin, baseline, measured, key = sys.argv[1:5]
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 8.0
    base = playing_peak(viewer_bin, baseline, key, seconds)
    value = playing_peak(viewer_bin, measured, key, seconds)
    print(f"resident while playing, peak over {seconds:g} s: "
          f"baseline {os.path.getsize(baseline) / MIB:.0f} MiB package {base / MIB:.1f} MiB, "
          f"measured {os.path.getsize(measured) / MIB:.0f} MiB package {value / MIB:.1f} MiB, "
          f"ratio {value / base:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
