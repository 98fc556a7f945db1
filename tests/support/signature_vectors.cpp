/*
 * Loads the JSON vector file on first use and looks entries up in it by group and name, or by key
 * index. The lookups hand out references into one static document, so they need no copying. Hex
 * decoding is separate and reports bad input as a test failure.
 */
#include "support/signature_vectors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/text.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace sigilmark::testing {

const nlohmann::json& signatureVectors() {
  // If reading throws, the static stays uninitialised and the next call tries again.
  static const nlohmann::json vectors =
      readJsonFile(testDataDir() / "vectors" / "signature_vectors.json");
  return vectors;
}

const nlohmann::json& signatureVector(std::string_view group, std::string_view name) {
  for (const nlohmann::json& entry : signatureVectors().at(std::string(group))) {
    if (entry.at("name") == name) {
      return entry;
    }
  }
  throw std::runtime_error("no " + std::string(group) + " vector " + std::string(name));
}

std::string vectorKeyAddress(std::size_t index) {
  return signatureVectors().at("keys").at(index).at("address").get<std::string>();
}

std::vector<std::uint8_t> bytesFromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd hex length: " << hex;
    // ADD_FAILURE does not leave the function, so bad input needs its own return.
    return bytes;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = text::hexDigitValue(hex[i]);
    const int low = text::hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      ADD_FAILURE() << "not hex: " << hex;
      return {};
    }
    // "a7" gives high 10 and low 7, so the byte is 10 * 16 + 7 = 167.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace sigilmark::testing
