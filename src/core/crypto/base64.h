// Strict Base64 decoding (RFC 4648, standard alphabet).
#pragma once

#include <string_view>

#include "core/crypto/bytes.h"

namespace sigilmark::crypto {

// Decodes `text`. The length must be a multiple of 4 with "=" padding; no
// white space, no URL-safe alphabet and no other characters are accepted, and
// the unused bits before padding must be zero. Throws FormatError otherwise.
[[nodiscard]] Bytes decodeBase64(std::string_view text);

}  // namespace sigilmark::crypto
