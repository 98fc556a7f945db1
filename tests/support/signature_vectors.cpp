#include "support/signature_vectors.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"
#include "support/test_paths.h"

namespace sigilmark::testing {

const nlohmann::json& signatureVectors() {
  static const nlohmann::json vectors =
      readJsonFile(testDataDir() / "vectors" / "signature_vectors.json");
  return vectors;
}

std::vector<std::uint8_t> bytesFromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd hex length: " << hex;
    return bytes;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) {
      ADD_FAILURE() << "not hex: " << hex;
      return {};
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace sigilmark::testing
