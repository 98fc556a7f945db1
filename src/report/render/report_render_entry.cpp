// The entry point of libsigilmark-report-render.so (see report/report_render.h).

#include <exception>
#include <new>

#include "report/report_render.h"
#include "report/report_still.h"

namespace sigilmark::report {
namespace {

// On failure the result is false and out keeps its old content, since it is assigned only after
// renderPdf returns.
bool renderPdfEntry(const ReportModel& model, PaperSize paper, std::vector<std::uint8_t>& out,
                    std::string& error) noexcept {
  try {
    out = renderPdf(model, paper);
    return true;
  } catch (const std::exception& e) {
    // Copying the message can itself throw for want of memory, and an exception leaving a noexcept
    // function ends the process; an empty error then stands for an unknown cause.
    try {
      error = e.what();
    } catch (...) {
      error.clear();
    }
  } catch (...) {
    error.clear();
  }
  return false;
}

// A picture that could not be made (for want of memory) is missing, with
// the usual note.
template <typename Draw>
void thumbnailEntry(Draw draw, const std::string& path, const char* note,
                    ThumbnailResult& out) noexcept {
  try {
    out = draw(path);
  } catch (...) {
    out.thumbnail.reset();
    try {
      out.note = note;
    } catch (...) {
      out.note.reset();
    }
  }
}

void imageEntry(const std::string& path, ThumbnailResult& out) noexcept {
  thumbnailEntry(thumbnailOfImageFile, path, report_text::kImageUnreadable, out);
}

void stillEntry(const std::string& path, ThumbnailResult& out) noexcept {
  thumbnailEntry(stillOfVideoFile, path, report_text::kNoStill, out);
}

// The initializers are positional and must follow the field order of ReportRenderApi.
constexpr ReportRenderApi kApi{kReportRenderAbiVersion, renderPdfEntry, imageEntry, stillEntry};

}  // namespace
}  // namespace sigilmark::report

// C linkage keeps the symbol name unmangled for lookup by name. The table is static: callers must
// not free it or use it after unloading the library.
extern "C" __attribute__((visibility("default"))) const sigilmark::report::ReportRenderApi*
sigilmark_report_render_api() {
  return &sigilmark::report::kApi;
}
