// A temporary directory that is removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace sigilmark::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "sigilmark_test_");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

}  // namespace sigilmark::testing
