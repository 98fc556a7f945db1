// Where tests find their data and the built programs.
#pragma once

#include <filesystem>

namespace sigilmark::testing {

inline std::filesystem::path testDataDir() {
  return SIGILMARK_TEST_DATA_DIR;
}
inline std::filesystem::path sourceDir() {
  return SIGILMARK_SOURCE_DIR;
}
inline std::filesystem::path verifyProgram() {
  return SIGILMARK_VERIFY_BIN;
}

}  // namespace sigilmark::testing
