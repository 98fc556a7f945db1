// The report's drawing (the PDF writer with cairo, pango and fontconfig, the
// image thumbnails with cairo and libjpeg, the video still with libavformat,
// libavcodec and libswscale) lives in a shared library of its own,
// libsigilmark-report-render.so, opened on the first report that needs it.
// Neither program then loads those libraries (some hundred shared objects
// with what they bring) at start, nor at all when no PDF is written and no
// thumbnail drawn.
//
// The library sits at a fixed place relative to the running program's folder
// (the same in the build tree and where installed), never on a search path.
// A program linked with it (the tests) uses its own copy instead.
//
// Nothing is thrown across the library's edge: each entry reports success
// and a message instead, and the functions below turn that back into the
// errors the drawing itself gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report_thumbnail.h"
#include "report/report_writer.h"

namespace sigilmark::report {

// What the library offers; one instance, returned by its entry point.
struct ReportRenderApi {
  // Raised whenever the entries change in a way the caller must know.
  int abiVersion = 0;
  // The PDF of the model into `out`; false and the reason in `error` when
  // it cannot be drawn.
  bool (*renderPdf)(const ReportModel& model, PaperSize paper, std::vector<std::uint8_t>& out,
                    std::string& error) noexcept = nullptr;
  // The thumbnail of an image file or the still of a video file; these never
  // fail (a note says why there is none).
  void (*thumbnailOfImageFile)(const std::string& path, ThumbnailResult& out) noexcept = nullptr;
  void (*stillOfVideoFile)(const std::string& path, ThumbnailResult& out) noexcept = nullptr;
};

inline constexpr int kReportRenderAbiVersion = 1;

// renderPdf, through the library. Throws std::runtime_error when the
// library cannot be opened or the PDF cannot be drawn.
std::vector<std::uint8_t> renderPdfLoaded(const ReportModel& model, PaperSize paper);
// thumbnailOfImageFile and stillOfVideoFile, through the library; without
// the library, no picture and a note that says so.
ThumbnailResult thumbnailOfImageFileLoaded(const std::string& path);
ThumbnailResult stillOfVideoFileLoaded(const std::string& path);

}  // namespace sigilmark::report

// The library's one entry point.
extern "C" const sigilmark::report::ReportRenderApi* sigilmark_report_render_api();
