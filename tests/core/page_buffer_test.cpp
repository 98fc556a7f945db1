/*
 * Checks a move-only style of memory ownership by asking the kernel which addresses are mapped,
 * rather than trusting the buffer's own account. One test covers size, zeroing and alignment; the
 * other follows a mapping through moves until its last owner goes.
 */
#include "core/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace sigilmark {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// From this size on, the test demands that a buffer starts on a 2 MiB boundary.
constexpr std::size_t kHugePage = 2 * kMiB;

// Whether every page of [data, data + bytes) is mapped in this process.
bool mapped(const std::uint8_t* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // mincore needs a page-aligned start and fails with ENOMEM if part of the range is unmapped.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
  // One byte per page, plus one because rounding the start down can add a page: with 4096-byte
  // pages, 4096 bytes starting mid-page touch two.
  std::vector<unsigned char> residency((bytes + page - 1) / page + 1);
  return ::mincore(reinterpret_cast<void*>(begin),
                   reinterpret_cast<std::uintptr_t>(data) + bytes - begin, residency.data()) == 0;
}

TEST(PageBufferTest, GivesWholeZeroedBuffersWithLargeOnesOnHugePageBoundaries) {
  const std::vector<std::size_t> sizes = {1,         4096,     64 * 1024 + 3, kHugePage - 1,
                                          kHugePage, 6 * kMiB, 6 * kMiB + 1};
  for (const std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    PageBuffer buffer(bytes);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer.size(), bytes);
    EXPECT_TRUE(mapped(buffer.data(), bytes));
    if (bytes >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kHugePage, 0U);
    }
    // Fresh memory reads as zeros, and every byte up to the size is usable.
    EXPECT_EQ(buffer.data()[0], 0);
    EXPECT_EQ(buffer.data()[bytes - 1], 0);
    // The cast keeps the product modulo 256, so for 4096 bytes the last one, 4095 * 31, reads back
    // as 225.
    for (std::size_t i = 0; i < bytes; ++i) {
      buffer.data()[i] = static_cast<std::uint8_t>(i * 31);
    }
    EXPECT_EQ(buffer.data()[bytes - 1], static_cast<std::uint8_t>((bytes - 1) * 31));
  }
  const PageBuffer none(0);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.size(), 0U);
}

// Released addresses are only passed to mapped, not read. A new mapping made between a release and
// its check could reuse the range and fail the test.
TEST(PageBufferTest, MovesHandTheMappingOnAndTheLastOwnerUnmapsIt) {
  PageBuffer first(3 * kMiB);
  std::uint8_t* const firstData = first.data();
  first.data()[5] = 7;

  PageBuffer second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from buffer holds none
  EXPECT_EQ(second.data(), firstData);
  EXPECT_EQ(second.data()[5], 7);

  PageBuffer third(kMiB);
  std::uint8_t* const thirdData = third.data();
  third = std::move(second);
  // Assigning over a buffer unmaps what it held.
  EXPECT_FALSE(mapped(thirdData, kMiB));
  EXPECT_EQ(third.data(), firstData);
  EXPECT_TRUE(mapped(firstData, 3 * kMiB));

  { const PageBuffer last(std::move(third)); }
  EXPECT_FALSE(mapped(firstData, 3 * kMiB));
}

}  // namespace
}  // namespace sigilmark
