#include "support/crypto_vectors.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_paths.h"

namespace sigilmark::testing {

const nlohmann::json& cryptoVectors() {
  static const nlohmann::json vectors = [] {
    const auto path = testDataDir() / "vectors" / "crypto_vectors.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot read " + path.string());
    }
    return nlohmann::json::parse(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
  }();
  return vectors;
}

}  // namespace sigilmark::testing
