# The fonts of the PDF report: the window's Inter (Debian's fonts-inter) and
# Space Mono (the npm package scripts/setup-fonts.sh fetches). The report
# loads them from files at run time (src/report/report_fonts.h): from the
# build tree's copy made here, or, once installed, from
# share/sigilmark-file-viewer/fonts (Space Mono, shipped) and the fonts-inter
# folder (a dependency of the package).
set(SIGILMARK_INTER_FONT_DIR "/usr/share/fonts/opentype/inter"
    CACHE PATH "Folder holding Inter's .otf files (Debian package fonts-inter)")
set(SIGILMARK_SPACE_MONO_FONT_DIR
    "${PROJECT_SOURCE_DIR}/scripts/fonts/node_modules/@expo-google-fonts/space-mono"
    CACHE PATH "Folder of the npm package @expo-google-fonts/space-mono")

set(SIGILMARK_REPORT_FONT_DIR "${PROJECT_BINARY_DIR}/report-fonts")
set(sigilmark_report_inter_fonts
  "${SIGILMARK_INTER_FONT_DIR}/Inter-Regular.otf"
  "${SIGILMARK_INTER_FONT_DIR}/Inter-SemiBold.otf"
  "${SIGILMARK_INTER_FONT_DIR}/Inter-Bold.otf")
set(sigilmark_report_space_mono_fonts
  "${SIGILMARK_SPACE_MONO_FONT_DIR}/400Regular/SpaceMono_400Regular.ttf"
  "${SIGILMARK_SPACE_MONO_FONT_DIR}/700Bold/SpaceMono_700Bold.ttf")
set(sigilmark_report_font_copies "")
foreach(font_source IN LISTS sigilmark_report_inter_fonts sigilmark_report_space_mono_fonts)
  if(NOT EXISTS "${font_source}")
    message(FATAL_ERROR
      "Font file missing: ${font_source}\n"
      "The PDF report uses Inter (Debian package fonts-inter) and Space Mono (npm package "
      "@expo-google-fonts/space-mono). Run scripts/setup-deps.sh, which installs both.")
  endif()
  get_filename_component(font_name "${font_source}" NAME)
  configure_file("${font_source}" "${SIGILMARK_REPORT_FONT_DIR}/${font_name}" COPYONLY)
  list(APPEND sigilmark_report_font_copies "${SIGILMARK_REPORT_FONT_DIR}/${font_name}")
endforeach()

# An installed program finds Space Mono beside its share folder; Inter stays
# where fonts-inter puts it.
include(GNUInstallDirs)
# Their licence is in the package's copyright file.
install(FILES ${sigilmark_report_space_mono_fonts}
        DESTINATION "${CMAKE_INSTALL_DATADIR}/sigilmark-file-viewer/fonts")
