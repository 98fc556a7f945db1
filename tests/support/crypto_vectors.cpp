/*
 * Parses the vector file on first use and returns the same object on later calls.
 */
#include "support/crypto_vectors.h"

#include "support/test_files.h"
#include "support/test_paths.h"

namespace sigilmark::testing {

const nlohmann::json& cryptoVectors() {
  static const nlohmann::json vectors =
      readJsonFile(testDataDir() / "vectors" / "crypto_vectors.json");
  return vectors;
}

}  // namespace sigilmark::testing
