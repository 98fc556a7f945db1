// Key derivation: PBKDF2 (RFC 8018) with HMAC-SHA256, one 32-byte block.
//
// The password's bytes are used exactly as given (no trimming, no Unicode
// normalisation). Long counts report progress and can be cancelled: the
// derivation polls `progress.step` often enough (every few milliseconds of
// work) that even an absurd count stops promptly.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/async/progress.h"
#include "core/crypto/bytes.h"

namespace sigilmark::crypto {

// PBKDF2-HMAC-SHA256 of `password` (its UTF-8 bytes) and `salt` with
// `iterations` rounds, 32 bytes out. Reports (ProgressStage::deriveKey, done
// iterations, iterations) through `progress.step`, which throws CancelledError
// once cancelled. Throws InvalidArgumentError("...", "iterations", value) when
// `iterations` < 1. The caller owns the result and should wipe() it.
[[nodiscard]] Key32 derivePbkdf2Key(std::int64_t iterations, std::string_view password,
                                    ByteView salt, const Progress& progress = {});

}  // namespace sigilmark::crypto
