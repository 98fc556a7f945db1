// The signature known-answer vectors (tests/data/vectors/signature_vectors.json,
// made by scripts/vectors/signature_vectors.mjs with an independent
// implementation) and the hex decoding the tests use to read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sigilmark::testing {

// The whole vector file, read once.
const nlohmann::json& signatureVectors();

// The entry of `group` ("attest", "keys", ...) named `name`; throws
// std::runtime_error when there is none.
const nlohmann::json& signatureVector(std::string_view group, std::string_view name);

// The address of the file's key `index`, lower case with "0x" (key 0 is the
// owner of the records and attestations).
std::string vectorKeyAddress(std::size_t index);

// Bytes of an even-length hex text without prefix; fails the test otherwise.
std::vector<std::uint8_t> bytesFromHex(std::string_view hex);

}  // namespace sigilmark::testing
