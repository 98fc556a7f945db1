/*
 * Finds the report's font files and builds the one Pango font map that knows them. reportFontMap
 * makes the map on first use through newReportFontMap, which takes the paths from findReportFonts
 * and adds them to a fresh fontconfig configuration. Callers take reportFontLock first, because
 * the unguarded static pointer and Pango itself both depend on it.
 */
#include "report/report_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/errors.h"
#include "core/program_folder.h"

namespace sigilmark::report {

namespace {

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> fontFolders() {
  std::vector<std::string> folders;
  // An unknown program folder is skipped; otherwise the path would start at the root, as
  // "/../share".
  if (const std::string program = sigilmark::programFolder(); !program.empty()) {
    folders.push_back(program + "/../share/sigilmark-file-viewer/fonts");
  }
  folders.emplace_back(SIGILMARK_REPORT_INTER_DIR);
  folders.emplace_back(SIGILMARK_REPORT_BUILD_FONT_DIR);
  return folders;
}

}  // namespace

std::vector<std::string> findReportFonts() {
  const std::vector<std::string> folders = fontFolders();
  std::vector<std::string> found;
  for (const char* file : kReportFontFiles) {
    std::string hit;
    // The search restarts for each file, so the five fonts may come from different folders; the
    // earliest folder wins.
    for (const std::string& folder : folders) {
      if (isFile(folder + "/" + file)) {
        hit = folder + "/" + file;
        break;
      }
    }
    if (hit.empty()) {
      throw FileSystemError(std::string("The report font ") + file +
                                " is missing (looked in the program's share folder, " +
                                SIGILMARK_REPORT_INTER_DIR + " and the build tree).",
                            file, ENOENT);
    }
    found.push_back(std::move(hit));
  }
  return found;
}

namespace {

PangoFontMap* newReportFontMap() {
  const std::vector<std::string> files = findReportFonts();
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) {
    throw FileSystemError("The font configuration could not be loaded.", {}, EIO);
  }
  for (const std::string& file : files) {
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())) != FcTrue) {
      // Nothing else owns the configuration yet, so it is released before the throw.
      FcConfigDestroy(config);
      throw FileSystemError("The report font " + file + " could not be loaded.", file, EIO);
    }
  }
  // The FreeType kind is asked for because only a fontconfig-based map can take the configuration
  // set next.
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  FcConfigDestroy(config);  // the font map holds its own reference
  return map;
}

}  // namespace

std::mutex& reportFontLock() {
  static std::mutex lock;
  return lock;
}

PangoFontMap* reportFontMap() {
  // Called with reportFontLock() held.
  static PangoFontMap* map = nullptr;
  if (map == nullptr) {
    // A throw leaves the pointer null, so the next call starts afresh.
    map = newReportFontMap();
  }
  return map;
}

}  // namespace sigilmark::report
