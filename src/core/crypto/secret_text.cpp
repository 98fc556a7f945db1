/*
 * Clears secret strings by overwriting their bytes with zeros before emptying them, with an
 * optional observer called in between.
 */
#include "core/crypto/secret_text.h"

#include <string.h>

#include <atomic>

namespace sigilmark::crypto {
namespace {

std::atomic<detail::TextWipeObserver> textWipeObserver{nullptr};

}  // namespace

void wipe(std::string& text) noexcept {
  if (!text.empty()) {
    ::explicit_bzero(text.data(), text.size());
  }
  // Must come before clear(), which would drop the length the observer checks.
  if (const detail::TextWipeObserver observer = textWipeObserver.load(std::memory_order_acquire)) {
    observer(text);
  }
  text.clear();
}

void detail::setTextWipeObserver(TextWipeObserver observer) noexcept {
  textWipeObserver.store(observer, std::memory_order_release);
}

}  // namespace sigilmark::crypto
