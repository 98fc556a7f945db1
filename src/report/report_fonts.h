// The window's two font families for the PDF report, loaded from their files
// at run time (the report is Qt-free and cannot use the window's embedded
// copies).
//
// Each file is looked for, in order, in:
//   1. <folder of the running program>/../share/sigilmark-file-viewer/fonts
//      (an installed program: the package ships Space Mono there);
//   2. the Inter folder of Debian's fonts-inter (a dependency of the package);
//   3. the build tree's copy (a program or test run from the build tree).
// The files are added to a fontconfig configuration of the report's own (on
// top of the machine's, which still supplies glyphs neither family has), so
// that "Inter" and "Space Mono" resolve to exactly these files.
#pragma once

#include <mutex>
#include <string>
#include <vector>

typedef struct _PangoFontMap PangoFontMap;

namespace sigilmark::report {

inline constexpr const char* kReportFontFiles[] = {
    "Inter-Regular.otf",        "Inter-SemiBold.otf",    "Inter-Bold.otf",
    "SpaceMono_400Regular.ttf", "SpaceMono_700Bold.ttf",
};

// Where each of kReportFontFiles was found. Throws FileSystemError naming the
// first file found in none of the folders.
std::vector<std::string> findReportFonts();

// The process's one font map that knows the report's fonts, made at the
// first call and kept: the fonts cairo caches keep it alive anyway, and the
// machine's font configuration is loaded once. Pango is not safe for use
// from two threads at once: hold reportFontLock() while using the map.
// Throws FileSystemError when a file is missing or cannot be loaded (and
// tries again at the next call).
PangoFontMap* reportFontMap();
std::mutex& reportFontLock();

}  // namespace sigilmark::report
