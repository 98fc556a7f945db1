// first-frame-probe: measures how long programs take from process start to
// their first frame on the X display, and compares them.
//
//   first-frame-probe [--rounds N] BASELINE_COMMAND... -- MEASURED_COMMAND...
//
// Each round starts the baseline and then the measured program, one at a
// time, and stops each once it has drawn. "Drawn" is the first time the X
// server reports damage (the DAMAGE extension) inside a top-level window the
// program mapped: the moment its first frame reached the screen. The clock
// starts just before fork. Prints the median of each and their ratio.
//
// Runs on any X server with DAMAGE; scripts/bench-desktop.sh runs it on a
// private Xvfb.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(60);

// A window that went away between its creation and our request is no
// failure of the probe.
int ignoreXErrors(Display* /*display*/, XErrorEvent* /*event*/) {
  return 0;
}

struct Probe {
  Display* display = nullptr;
  int damageEvent = 0;
};

pid_t startProgram(const std::vector<char*>& command) {
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    execvp(command[0], command.data());
    std::perror(command[0]);
    _exit(127);
  }
  return pid;
}

void stopProgram(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return;
    }
    usleep(50'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Milliseconds from fork to the first damage of a mapped top-level window.
double timeToFirstFrame(Probe& probe, const std::vector<char*>& command) {
  Display* display = probe.display;
  const Window root = XDefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // drop what earlier rounds left

  const Clock::time_point start = Clock::now();
  const pid_t pid = startProgram(command);
  std::set<Window> mapped;
  const int fd = XConnectionNumber(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        // Watch every new top-level window from its creation, before it can
        // draw. Input-only windows refuse damage; the error is ignored.
        XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
      } else if (event.type == MapNotify && event.xmap.event == root &&
                 !event.xmap.override_redirect) {
        mapped.insert(event.xmap.window);
      } else if (event.type == probe.damageEvent + XDamageNotify) {
        const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
        XDamageSubtract(display, damage->damage, None, None);
        if (mapped.count(damage->drawable) != 0) {
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          stopProgram(pid);
          return ms;
        }
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      throw std::runtime_error(std::string(command[0]) + " ended before it drew a frame");
    }
    if (Clock::now() - start > kTimeout) {
      stopProgram(pid);
      throw std::runtime_error(std::string(command[0]) + " drew no frame within 60 s");
    }
    pollfd waitFor{fd, POLLIN, 0};
    poll(&waitFor, 1, 5);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<char*> baseline;
  std::vector<char*> measured;
  bool second = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (baseline.empty() && arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--" && !second) {
      second = true;
    } else {
      (second ? measured : baseline).push_back(argv[i]);
    }
  }
  if (baseline.empty() || measured.empty()) {
    std::fprintf(stderr,
                 "usage: first-frame-probe [--rounds N] BASELINE_COMMAND... -- "
                 "MEASURED_COMMAND...\n");
    return 2;
  }
  baseline.push_back(nullptr);
  measured.push_back(nullptr);

  Probe probe;
  probe.display = XOpenDisplay(nullptr);
  if (probe.display == nullptr) {
    std::fprintf(stderr, "first-frame-probe: cannot open the X display\n");
    return 1;
  }
  int damageError = 0;
  if (!XDamageQueryExtension(probe.display, &probe.damageEvent, &damageError)) {
    std::fprintf(stderr, "first-frame-probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignoreXErrors);

  std::vector<double> baselineMs;
  std::vector<double> measuredMs;
  try {
    // One unmeasured run of each warms the page cache and the font cache.
    timeToFirstFrame(probe, baseline);
    timeToFirstFrame(probe, measured);
    for (int round = 0; round < rounds; ++round) {
      baselineMs.push_back(timeToFirstFrame(probe, baseline));
      measuredMs.push_back(timeToFirstFrame(probe, measured));
      std::printf("round %d: baseline %.1f ms, measured %.1f ms\n", round + 1, baselineMs.back(),
                  measuredMs.back());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "first-frame-probe: %s\n", error.what());
    return 1;
  }
  const double base = median(baselineMs);
  const double value = median(measuredMs);
  std::printf("first frame, median of %d: baseline %.1f ms, measured %.1f ms, ratio %.2f\n", rounds,
              base, value, value / base);
  XCloseDisplay(probe.display);
  return 0;
}
