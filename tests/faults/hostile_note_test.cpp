// An unlock-key note beside a package is outside input like the package
// itself. A note of gigabytes (a sparse file costs nothing to make) must not
// be read into memory: it is no note, and the lookup gives no key.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/export/unlock_key_note.h"
#include "support/temp_dir.h"

namespace sigilmark::package {
namespace {

namespace fs = std::filesystem;

std::uint64_t peakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(HostileNoteTest, AHugeNoteIsNotReadAndGivesNoKey) {
  const testing::TempDir dir("sigilmark_hostile_note_");
  const fs::path package = dir / "package.dvnproof";
  std::ofstream(package) << "not read";
  {
    std::ofstream note(dir / std::string(kUnlockKeyNoteFileName));
    note << "Unlock key: abc123\n";
  }
  ASSERT_EQ(readSiblingUnlockKey(package.string()), "abc123");

  // 4 GiB, all but the first line a hole.
  fs::resize_file(dir / std::string(kUnlockKeyNoteFileName), std::uint64_t{4} << 30);
  // In a child, so that the peak memory measured is this lookup's alone.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::uint64_t before = peakResidentBytes();
    const auto key = readSiblingUnlockKey(package.string());
    if (key.has_value()) {
      ::_exit(10);
    }
    ::_exit(peakResidentBytes() - before < (std::uint64_t{256} << 20) ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the lookup did not return";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sigilmark::package
