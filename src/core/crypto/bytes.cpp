/*
 * Clears secret bytes, then reports them to an optional process-wide observer, held in an atomic
 * so that it can be changed while other threads wipe.
 */
#include "core/crypto/bytes.h"

#include <string.h>

#include <atomic>

namespace sigilmark::crypto {
namespace {

std::atomic<detail::ByteWipeObserver> byteWipeObserver{nullptr};

}  // namespace

void wipe(std::span<std::uint8_t> secret) noexcept {
  if (!secret.empty()) {
    ::explicit_bzero(secret.data(), secret.size());
  }
  // Loaded once, so the pointer tested is the one called.
  if (const detail::ByteWipeObserver observer = byteWipeObserver.load(std::memory_order_acquire)) {
    observer(secret);
  }
}

void detail::setByteWipeObserver(ByteWipeObserver observer) noexcept {
  byteWipeObserver.store(observer, std::memory_order_release);
}

}  // namespace sigilmark::crypto
