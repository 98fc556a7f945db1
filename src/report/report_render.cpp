#include "report/report_render.h"

#include <stdexcept>

#include "core/plugin_library.h"

namespace sigilmark::report {
namespace {

using Entry = const ReportRenderApi* (*)();

struct Loaded {
  const ReportRenderApi* api = nullptr;
  std::string error;  // why there is none
};

Loaded load() {
  const PluginEntry found =
      findPluginEntry(SIGILMARK_REPORT_RENDER_LIBRARY, "sigilmark_report_render_api");
  if (!found.error.empty()) {
    return {nullptr, found.error};
  }
  const ReportRenderApi* api =
      found.entry != nullptr ? reinterpret_cast<Entry>(found.entry)() : nullptr;
  if (!found.linked && (api == nullptr || api->abiVersion != kReportRenderAbiVersion)) {
    return {nullptr, found.path + " is not this program's report library"};
  }
  return {api, {}};
}

const Loaded& loaded() {
  static const Loaded library = load();
  return library;
}

}  // namespace

std::vector<std::uint8_t> renderPdfLoaded(const ReportModel& model, PaperSize paper) {
  const Loaded& library = loaded();
  if (library.api == nullptr) {
    throw std::runtime_error("The PDF report could not be drawn: the report library is missing (" +
                             library.error + ")");
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!library.api->renderPdf(model, paper, bytes, error)) {
    throw std::runtime_error(error.empty() ? std::string("The PDF report could not be drawn")
                                           : error);
  }
  return bytes;
}

ThumbnailResult thumbnailOfImageFileLoaded(const std::string& path) {
  ThumbnailResult result;
  if (const ReportRenderApi* api = loaded().api) {
    api->thumbnailOfImageFile(path, result);
  } else {
    result.note = report_text::kImageUnreadable;
  }
  return result;
}

ThumbnailResult stillOfVideoFileLoaded(const std::string& path) {
  ThumbnailResult result;
  if (const ReportRenderApi* api = loaded().api) {
    api->stillOfVideoFile(path, result);
  } else {
    result.note = report_text::kNoStill;
  }
  return result;
}

}  // namespace sigilmark::report

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers read these hooks from the program only, never from a library
// it opens, so they are defined here for the drawing library's dependencies.
// Read by LeakSanitizer at exit in sanitizer builds. fontconfig keeps what it
// loads (the machine's font list, each font's character set) for the life of
// the process, in caches that hold their pointers as offsets, which the leak
// checker cannot follow; pango fills them from a thread of its own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Read by ThreadSanitizer in sanitizer builds. pango 1.50 prepares font sets
// on a thread of its own and hands them over under glib's mutexes and
// condition variables, which wait on futexes directly: the sanitizer does
// not see that hand-over and reports the font sets' memory as raced on.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpangoft2-1.0.so\nrace:libfontconfig.so\nrace:libglib-2.0.so\n";
}
#endif
