/*
 * Turns an image file, encoded bytes or raw pixels into a small PNG held in memory. A file is read
 * into a buffer and handed on as bytes; the leading signature, not the file's name, picks the
 * decoder, which yields a cairo surface. Raw pixels are wrapped as a surface directly, and both
 * routes end in the same scaling and encoding step. Refusals and decoding errors come back as a
 * result with a note in place of the thumbnail. The JPEG decoder works on a raw surface pointer,
 * because libjpeg's errors leave it by longjmp; elsewhere a smart pointer owns the surface.
 */
#include "report/report_thumbnail.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace sigilmark::report {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

ThumbnailResult noThumbnail(const char* note) {
  return ThumbnailResult{std::nullopt, std::string(note)};
}

// An empty image counts as too large, which also keeps a zero out of the divisions in shrink. The
// 64-bit product cannot overflow for sides read from 32-bit fields; 8192 x 8192 is exactly the
// limit and still passes.
bool tooLarge(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width * height > kMaxSourcePixels;
}

// The caller must have checked that four bytes exist from `at`. Bytes 00 00 02 80 give 640.
std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool isPng(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

bool isJpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// --- PNG, through cairo.

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// cairo wants exactly `length` bytes, so a short remainder is an error, not a partial read. `at`
// never passes the end, so the subtraction cannot wrap.
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngSource*>(closure);
  if (source->bytes.size() - source->at < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(data, source->bytes.data() + source->at, length);
  source->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// The decoded PNG, or null with `result` telling why.
Surface decodePng(std::span<const std::uint8_t> bytes, ThumbnailResult& result) {
  // The signature, then IHDR's length, type, width and height.
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    result = noThumbnail(report_text::kImageUnreadable);
    return nullptr;
  }
  // Read from the raw header, since cairo would allocate and decode the whole image before its
  // size could be asked.
  if (tooLarge(bigEndian32(bytes, 16), bigEndian32(bytes, 20))) {
    result = noThumbnail(report_text::kImageTooLarge);
    return nullptr;
  }
  PngSource source{bytes};
  Surface surface(cairo_image_surface_create_from_png_stream(readPng, &source));
  // cairo reports failure through an error surface, not a null pointer, so the status has to be
  // asked; `surface` releases either kind.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    result = noThumbnail(report_text::kImageUnreadable);
    return nullptr;
  }
  return surface;
}

// --- JPEG, through libjpeg.

struct JpegError {
  // Must stay the first member: jpegFail casts libjpeg's pointer to the manager back to the whole
  // JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in decodeJpegInto, whose frame is still live during every libjpeg call.
void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// How far libjpeg may shrink while decoding: the largest of 1/8, 1/4, 1/2
// that still leaves the image at least as large as the thumbnail box.
unsigned jpegScaleDenominator(std::uint64_t width, std::uint64_t height) {
  unsigned denominator = 8;
  // One side reaching the box is enough, as the tighter side sets the thumbnail's scale. 1600 x
  // 1200 gives 200 x 150 at 1/8, 400 x 300 at 1/4 and 800 x 600 at 1/2, so 2 is returned; 4000 x
  // 400 stops at 8, and its 500 x 50 still covers a 480 x 48 thumbnail.
  while (denominator > 1 &&
         (width / denominator < kThumbnailMaxWidth && height / denominator < kThumbnailMaxHeight)) {
    denominator /= 2;
  }
  return denominator;
}

// Decodes into `surface` (made here once the header is read). Plain C data
// only between setjmp and longjmp: nothing with a destructor is skipped.
// Returns 0 on success, 1 when the image is too large, 2 when unreadable.
int decodeJpegInto(std::span<const std::uint8_t> bytes, cairo_surface_t** surface) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  // Set before the decompressor is created, since that call can already fail through jpegFail. The
  // surface pointer lives in the caller's frame, so the value stored before a jump is still there
  // to be released.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    if (*surface != nullptr) {
      cairo_surface_destroy(*surface);
      *surface = nullptr;
    }
    return 2;
  }
  jpeg_create_decompress(&info);
  // Progressive images keep their coefficients in memory while decoding:
  // bound what libjpeg may take (it fails instead of going past it).
  info.mem->max_memory_to_use = 256L * 1024 * 1024;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (tooLarge(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return 1;
  }
  info.scale_num = 1;
  info.scale_denom = jpegScaleDenominator(info.image_width, info.image_height);
  info.out_color_space = JCS_EXT_BGRX;  // cairo's RGB24 on a little-endian machine
  // output_width and output_height are final only after this call; they hold the scaled size the
  // surface needs.
  jpeg_start_decompress(&info);
  *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                        static_cast<int>(info.output_height));
  // The error surface stays in `*surface`; decodeJpeg takes ownership of it whatever the outcome
  // and destroys it.
  if (cairo_surface_status(*surface) != CAIRO_STATUS_SUCCESS) {
    jpeg_destroy_decompress(&info);
    return 2;
  }
  cairo_surface_flush(*surface);
  unsigned char* data = cairo_image_surface_get_data(*surface);
  const int stride = cairo_image_surface_get_stride(*surface);
  // jpeg_read_scanlines advances output_scanline itself, which ends the loop. Rows are placed by
  // cairo's stride, not by width times four.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = data + static_cast<std::ptrdiff_t>(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // cairo must be told of pixels written behind its back before the surface is used as a source.
  cairo_surface_mark_dirty(*surface);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

Surface decodeJpeg(std::span<const std::uint8_t> bytes, ThumbnailResult& result) {
  cairo_surface_t* raw = nullptr;
  const int outcome = decodeJpegInto(bytes, &raw);
  Surface surface(raw);
  if (outcome != 0) {
    result =
        noThumbnail(outcome == 1 ? report_text::kImageTooLarge : report_text::kImageUnreadable);
    return nullptr;
  }
  return surface;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// The decoded image scaled into the thumbnail box, as PNG bytes.
ThumbnailResult shrink(cairo_surface_t* image) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  // The 1.0 keeps small images at their own size. A 4000 x 400 image gets min(1, 0.12, 0.9) =
  // 0.12, hence 480 x 48.
  const double scale = std::min({1.0, static_cast<double>(kThumbnailMaxWidth) / width,
                                 static_cast<double>(kThumbnailMaxHeight) / height});
  // Rounded to the nearest pixel, but at least 1: a 10000 x 10 image scales to a height of 0.48,
  // which would round to 0.
  const int outWidth = std::max(1, static_cast<int>(width * scale + 0.5));
  const int outHeight = std::max(1, static_cast<int>(height * scale + 0.5));
  Surface thumb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outWidth, outHeight));
  cairo_t* cr = cairo_create(thumb.get());
  // Each axis uses its rounded size, not `scale`, so the image fills the thumbnail to its edges.
  cairo_scale(cr, static_cast<double>(outWidth) / width, static_cast<double>(outHeight) / height);
  cairo_set_source_surface(cr, image, 0, 0);
  // The filter belongs to the source pattern, so it can only be set once the image is the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  Thumbnail result;
  result.width = outWidth;
  result.height = outHeight;
  if (cairo_surface_write_to_png_stream(thumb.get(), appendPng, &result.png) !=
      CAIRO_STATUS_SUCCESS) {
    return noThumbnail(report_text::kImageUnreadable);
  }
  return ThumbnailResult{std::move(result), std::nullopt};
}

}  // namespace

ThumbnailResult thumbnailOfImage(std::span<const std::uint8_t> bytes) {
  // This note stands for bytes of neither format; a decoder that fails replaces it with its own.
  ThumbnailResult result = noThumbnail(report_text::kImageUnreadable);
  Surface image;
  if (isPng(bytes)) {
    image = decodePng(bytes, result);
  } else if (isJpeg(bytes)) {
    image = decodeJpeg(bytes, result);
  }
  if (!image) {
    return result;
  }
  return shrink(image.get());
}

// The surface borrows `bgrx`, which must stay valid until the return; the result holds only the
// encoded copy.
ThumbnailResult thumbnailOfPixels(const std::uint8_t* bgrx, int width, int height, int stride) {
  // cairo never writes through a surface that is only painted from.
  Surface image(cairo_image_surface_create_for_data(const_cast<unsigned char*>(bgrx),
                                                    CAIRO_FORMAT_RGB24, width, height, stride));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    return noThumbnail(report_text::kImageUnreadable);
  }
  return shrink(image.get());
}

ThumbnailResult thumbnailOfImageFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type and size are then
  // taken from the descriptor, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return noThumbnail(report_text::kImageUnreadable);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return noThumbnail(report_text::kImageUnreadable);
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes) {
    ::close(fd);
    return noThumbnail(report_text::kImageTooLarge);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t step = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (step < 0 && errno == EINTR) {
      continue;
    }
    // End of file or a read error stops the loop; the buffer is cut to what arrived and the
    // decoder judges it. Bytes added after fstat are not read.
    if (step <= 0) {
      break;
    }
    got += static_cast<std::size_t>(step);
  }
  ::close(fd);
  bytes.resize(got);
  return thumbnailOfImage(bytes);
}

}  // namespace sigilmark::report
