// An unlock-key note beside a package is outside input like the package
// itself. A note of gigabytes (a sparse file costs nothing to make) must not
// be read into memory: it is no note, and the lookup gives no key.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/export/unlock_key_note.h"
#include "support/fork_child.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"

namespace sigilmark::package {
namespace {

namespace fs = std::filesystem;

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
  const int status = testing::inChild([&] {
    const std::uint64_t before = testing::peakResidentBytes();
    if (readSiblingUnlockKey(package.string()).has_value()) {
      return 10;
    }
    return testing::peakResidentBytes() - before < (std::uint64_t{256} << 20) ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "10: a key was read, 11: the note was held in memory, -1: no return";
}

}  // namespace
}  // namespace sigilmark::package
