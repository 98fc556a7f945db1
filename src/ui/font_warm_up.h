// Reads the system's font configuration on a thread of its own while the
// toolkit connects to the display.
//
// Reading it (every file under /etc/fonts, then the font caches) is the
// largest single cost before the first frame, and the toolkit would do it on
// the UI thread at the first text it lays out. Started first thing in main,
// it overlaps the display connection instead; `wait()` is called before the
// embedded fonts are registered, which is the first use of the result.
// fontconfig loads its configuration once per process and is safe to call
// from any thread, so a toolkit that asks before the thread is done only
// repeats the work, never gets a half-read configuration.
#pragma once

#include <thread>

namespace sigilmark::ui {

class FontConfigWarmUp {
 public:
  FontConfigWarmUp();
  ~FontConfigWarmUp();
  FontConfigWarmUp(const FontConfigWarmUp&) = delete;
  FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

  // Returns once the configuration is loaded. Later calls return at once.
  void wait();

 private:
  std::thread _thread;
};

}  // namespace sigilmark::ui
