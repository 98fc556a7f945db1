// The crypto known-answer vectors (tests/data/vectors/crypto_vectors.json,
// made by scripts/vectors/crypto_vectors.py with python3-cryptography and
// hashlib, plus the published NIST SP 800-38D, RFC 7914 and FIPS 180-4
// examples, which the script checks before writing).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sigilmark::testing {

// The whole vector file, read once.
const nlohmann::json& cryptoVectors();

// The bytes of a text, for passwords and messages given as text.
inline std::span<const std::uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace sigilmark::testing
