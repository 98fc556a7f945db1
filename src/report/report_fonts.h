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

// A new font map (the caller unrefs it) that knows the report's fonts.
// Throws FileSystemError when a file is missing or cannot be loaded.
PangoFontMap* newReportFontMap();

}  // namespace sigilmark::report
