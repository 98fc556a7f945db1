// Thumbnails of verified images, drawn without Qt.
//
// PNG is decoded by cairo, JPEG by libjpeg. An image is judged by the size
// its header states before a pixel is decoded: one larger than
// kMaxSourcePixels (a decompression bomb, or simply too large to be worth
// decoding for a thumbnail) gets no thumbnail. JPEG is decoded at the
// smallest of libjpeg's scales that still covers the thumbnail, so its
// decoded size stays small whatever the source. Other formats get no
// thumbnail, with a note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "report/report_model.h"

namespace sigilmark::report {

// The thumbnail fits this box, keeping the image's proportions; a smaller
// image is not scaled up.
inline constexpr int kThumbnailMaxWidth = 480;
inline constexpr int kThumbnailMaxHeight = 360;
// The most pixels an image may state for a thumbnail to be drawn.
inline constexpr std::uint64_t kMaxSourcePixels = 64ull * 1024 * 1024;
// The most bytes of an image file that are read.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;

struct ThumbnailResult {
  std::optional<Thumbnail> thumbnail;
  std::optional<std::string> note;  // why there is none
};

ThumbnailResult thumbnailOfImage(std::span<const std::uint8_t> bytes);
ThumbnailResult thumbnailOfImageFile(const std::string& path);

// Pixels already decoded (rows of blue, green, red and one unused byte, as
// cairo keeps RGB24 on a little-endian machine), scaled into the box and
// encoded as PNG. The pixels are only read.
ThumbnailResult thumbnailOfPixels(const std::uint8_t* bgrx, int width, int height, int stride);

}  // namespace sigilmark::report
