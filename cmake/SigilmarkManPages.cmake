# The manual pages: kept as plain text in docs/man/<program>.1.md, turned into
# troff by cmake/render_man_page.py at build time and compressed as Debian
# wants them. Each page lists the options its program's --help lists
# (tests/docs/help_man_test.py compares them).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(SIGILMARK_GZIP gzip REQUIRED)

set(SIGILMARK_MAN_PAGES sigilmark-verify)
if(SIGILMARK_BUILD_GUI)
  list(APPEND SIGILMARK_MAN_PAGES SigilmarkFileViewer)
endif()

set(SIGILMARK_MAN_DIR "${PROJECT_BINARY_DIR}/man")
set(sigilmark_man_outputs "")
foreach(page IN LISTS SIGILMARK_MAN_PAGES)
  set(source "${PROJECT_SOURCE_DIR}/docs/man/${page}.1.md")
  set(troff "${SIGILMARK_MAN_DIR}/${page}.1")
  add_custom_command(
    OUTPUT "${troff}" "${troff}.gz"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/render_man_page.py"
            "${source}" "${troff}" "${PROJECT_VERSION}"
    # -n: no name or time stamp inside, so the .deb is the same for the same sources.
    COMMAND "${SIGILMARK_GZIP}" -9nkf "${troff}"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/render_man_page.py"
    COMMENT "Manual page ${page}(1)"
    VERBATIM)
  list(APPEND sigilmark_man_outputs "${troff}" "${troff}.gz")
  install(FILES "${troff}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${sigilmark_man_outputs})
