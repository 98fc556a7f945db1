// Thumbnails of verified images: scaled into the box, never up, and no
// decoding at all of an image whose header states more pixels than allowed
// (a decompression bomb is refused before its first row is inflated).

#include "report/report_thumbnail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sigilmark::report {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, crc32(png, start));
}

Bytes header(std::uint32_t width, std::uint32_t height) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  return png;
}

// A grey RGB image, its rows deflated as stored blocks (no compression), so
// that the test needs no zlib of its own.
Bytes grey(std::uint32_t width, std::uint32_t height) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), static_cast<std::size_t>(width) * 3, 0x80);
  }
  Bytes zlib{0x78, 0x01};
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t size = std::min<std::size_t>(65535, raw.size() - at);
    zlib.push_back(at + size == raw.size() ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(size));
    zlib.push_back(static_cast<std::uint8_t>(size >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~size));
    zlib.push_back(static_cast<std::uint8_t>(~size >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(zlib, (b << 16) | a);
  Bytes png = header(width, height);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", {});
  return png;
}

struct ThumbnailCase {
  const char* name;
  Bytes image;
  int width;  // 0: no thumbnail
  int height;
  const char* note;
};

TEST(ReportThumbnailTest, ScalesIntoTheBoxAndRefusesBombs) {
  Bytes truncated = grey(64, 48);
  truncated.resize(truncated.size() - 30);
  Bytes bomb = header(100000, 100000);  // 40 GB of pixels stated, none given
  chunk(bomb, "IDAT", {0x78, 0x01});
  const ThumbnailCase cases[] = {
      {"small image kept at its size", grey(64, 48), 64, 48, nullptr},
      {"wide image fits the width", grey(1000, 500), 480, 240, nullptr},
      {"tall image fits the height", grey(300, 900), 120, 360, nullptr},
      {"stated size past the bound", bomb, 0, 0, report_text::kImageTooLarge},
      {"one pixel past the bound", header(8193, 8192), 0, 0, report_text::kImageTooLarge},
      {"truncated", truncated, 0, 0, report_text::kImageUnreadable},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, 0, report_text::kImageUnreadable},
  };
  for (const ThumbnailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbnailResult result = thumbnailOfImage(c.image);
    if (c.width == 0) {
      EXPECT_FALSE(result.thumbnail);
      EXPECT_EQ(result.note, std::string(c.note));
      continue;
    }
    ASSERT_TRUE(result.thumbnail) << result.note.value_or("");
    EXPECT_EQ(result.thumbnail->width, c.width);
    EXPECT_EQ(result.thumbnail->height, c.height);
    // The thumbnail is a PNG of that size itself.
    const Bytes again(result.thumbnail->png.begin(), result.thumbnail->png.end());
    const ThumbnailResult reread = thumbnailOfImage(again);
    ASSERT_TRUE(reread.thumbnail);
    EXPECT_EQ(reread.thumbnail->width, c.width);
  }
}

}  // namespace
}  // namespace sigilmark::report
