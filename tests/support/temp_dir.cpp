/*
 * Creates a uniquely named directory with mkdtemp and deletes it on destruction, ignoring errors
 * there.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace sigilmark::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  _path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Without its owner permissions, which a test may have taken away, the directory could not be
  // emptied.
  std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(_path, ignored);
}

}  // namespace sigilmark::testing
