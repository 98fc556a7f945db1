// The signature known-answer vectors (tests/data/vectors/signature_vectors.json,
// made by scripts/vectors/signature_vectors.mjs with an independent
// implementation) and the hex decoding the tests use to read them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sigilmark::testing {

// The whole vector file, read once.
const nlohmann::json& signatureVectors();

// The entry of `group` ("attest", "keys", ...) named `name`; throws
// std::runtime_error when there is none.
const nlohmann::json& signatureVector(std::string_view group, std::string_view name);

// Bytes of an even-length hex text without prefix; fails the test otherwise.
std::vector<std::uint8_t> bytesFromHex(std::string_view hex);

}  // namespace sigilmark::testing
