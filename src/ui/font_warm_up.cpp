/*
 * Runs `FcInit` on a thread that must be joined before its `std::thread` is destroyed.
 */
#include "ui/font_warm_up.h"

#include <fontconfig/fontconfig.h>

namespace sigilmark::ui {

FontConfigWarmUp::FontConfigWarmUp() : _thread([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp() {
  wait();
}

void FontConfigWarmUp::wait() {
  // The first join makes the thread unjoinable, so the destructor may call this again after an
  // explicit `wait()`.
  if (_thread.joinable()) {
    _thread.join();
  }
}

}  // namespace sigilmark::ui
