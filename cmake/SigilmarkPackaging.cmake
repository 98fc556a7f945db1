# Install rules and the Debian package.
#
#   cmake --install build/dev --prefix /usr/local     the viewer, the verifier and the
#                                                     desktop integration under a prefix
#   scripts/package.sh                                sigilmark-file-viewer_<version>_<arch>.deb
#                                                     (a Release build of what is installed)
#
# The desktop entry, the MIME definition and the icons go into the standard
# folders under share/. A Debian package needs no maintainer scripts for them:
# the triggers of shared-mime-info (update-mime-database), desktop-file-utils
# (update-desktop-database) and the icon caches run when dpkg puts files there
# and again when it removes them.

include(GNUInstallDirs)
include(SigilmarkManPages)

set(SIGILMARK_LINUX_DIR "${PROJECT_SOURCE_DIR}/src/host/linux")
set(SIGILMARK_APP_ID "sigilmark-file-viewer")
# The software-centre id (AppStream), reverse-DNS under the project's domain.
set(SIGILMARK_APPSTREAM_ID "invalid.sigilmark.FileViewer")
set(SIGILMARK_HOMEPAGE "https://sigilmark.invalid/file-viewer"
    CACHE STRING "The project's web address; docs/screenshots is published under it as screenshots/")

if(TARGET SigilmarkFileViewer)
  install(TARGETS SigilmarkFileViewer RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(TARGETS sigilmark_report_render sigilmark_crypto_library
        LIBRARY DESTINATION "${SIGILMARK_PRIVATE_LIBDIR}")
if(TARGET sigilmark_player)
  install(TARGETS sigilmark_player LIBRARY DESTINATION "${SIGILMARK_PRIVATE_LIBDIR}")
endif()
if(TARGET sigilmark-verify)
  install(TARGETS sigilmark-verify RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(FILES "${SIGILMARK_LINUX_DIR}/${SIGILMARK_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${SIGILMARK_LINUX_DIR}/${SIGILMARK_APP_ID}.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
foreach(size IN ITEMS 16 24 32 48 64 128 256)
  install(FILES "${SIGILMARK_LINUX_DIR}/icons/${SIGILMARK_APP_ID}-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${SIGILMARK_APP_ID}.png")
endforeach()
install(FILES "${SIGILMARK_LINUX_DIR}/icons/${SIGILMARK_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The software-centre entry, with the version and the address filled in.
set(SIGILMARK_METAINFO "${PROJECT_BINARY_DIR}/${SIGILMARK_APPSTREAM_ID}.metainfo.xml")
configure_file("${SIGILMARK_LINUX_DIR}/${SIGILMARK_APPSTREAM_ID}.metainfo.xml.in"
               "${SIGILMARK_METAINFO}" @ONLY)
install(FILES "${SIGILMARK_METAINFO}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# What Debian wants beside every package: the copyright in its machine-readable
# form (the project's licence and the embedded fonts') and the changelog,
# compressed. lintian finds no error or warning in the package (the .deb test
# runs it); one that cannot be fixed goes, with its reason, into an overrides
# file installed as share/lintian/overrides/sigilmark-file-viewer.
set(SIGILMARK_DEB_DIR "${SIGILMARK_LINUX_DIR}/deb")
file(STRINGS "${SIGILMARK_DEB_DIR}/changelog" sigilmark_changelog_top LIMIT_COUNT 1)
if(NOT sigilmark_changelog_top MATCHES "^${SIGILMARK_APP_ID} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "The newest entry of ${SIGILMARK_DEB_DIR}/changelog is not version "
                      "${PROJECT_VERSION}: add one for it (${sigilmark_changelog_top})")
endif()
set(sigilmark_changelog_gz "${PROJECT_BINARY_DIR}/doc/changelog.gz")
add_custom_command(
  OUTPUT "${sigilmark_changelog_gz}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/doc"
  COMMAND "${SIGILMARK_GZIP}" -9nc "${SIGILMARK_DEB_DIR}/changelog" > "${sigilmark_changelog_gz}"
  DEPENDS "${SIGILMARK_DEB_DIR}/changelog"
  COMMENT "Debian changelog")
add_custom_target(deb_changelog ALL DEPENDS "${sigilmark_changelog_gz}")
set(sigilmark_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${SIGILMARK_APP_ID}")
install(FILES "${SIGILMARK_DEB_DIR}/copyright" "${sigilmark_changelog_gz}"
        DESTINATION "${sigilmark_doc_dir}")

# --- The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${SIGILMARK_APP_ID}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Sigilmark")
set(CPACK_PACKAGE_CONTACT "Sigilmark maintainers <maintainers@sigilmark.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer for Sigilmark proof packages (.dvnproof)")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Opens a proof package, unlocks it with the key from its sender, shows\n"
    "whether the media matches its signed record and plays or shows the media.\n"
    "Includes the command-line verifier sigilmark-verify.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link (Qt, OpenSSL, libsecp256k1, Crypto++)
# come from dpkg-shlibdeps. Two kinds are loaded at run time, where no linker
# sees them: libcurl (libcurl.so.4, opened for the first date-stamp check;
# 7.85 brought CURLOPT_PROTOCOLS_STR), libavformat and libavutil (the sonames
# of the headers built against, opened for the playback times of damaged
# MP4/MOV media; with libavcodec and libswscale, for a video's still frame in
# a report) and the GStreamer plug-ins Qt's media
# backend loads for playback, the demuxers and decoders for MP4, M4A, MP3 and
# WAV (base, good) and H.264/AAC (libav). The PDF report reads Inter from
# fonts-inter's folder at run time (Space Mono is shipped in the package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.85.0), libavformat59, libavutil57, libavcodec59, libswscale6, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, fonts-inter")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-bad, qt6-wayland, shared-mime-info, desktop-file-utils, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
