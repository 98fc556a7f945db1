# Install rules and the Debian package.
#
#   cmake --install build/dev --prefix /usr/local     the viewer, the verifier and the
#                                                     desktop integration under a prefix
#   cpack --config build/dev/CPackConfig.cmake        sigilmark-file-viewer_<version>_<arch>.deb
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

if(TARGET SigilmarkFileViewer)
  install(TARGETS SigilmarkFileViewer RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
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

# --- The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${SIGILMARK_APP_ID}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Sigilmark")
set(CPACK_PACKAGE_CONTACT "Sigilmark maintainers <maintainers@sigilmark.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer for Sigilmark proof packages (.dvnproof)")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens a proof package, unlocks it with the key from its sender, shows whether the\n"
    "media matches its signed record and plays or shows the media. Includes the\n"
    "command-line verifier sigilmark-verify.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link (Qt, OpenSSL, libsecp256k1, Crypto++)
# come from dpkg-shlibdeps. Two kinds are loaded at run time, where no linker
# sees them: libcurl (libcurl.so.4, opened for the first date-stamp check;
# 7.85 brought CURLOPT_PROTOCOLS_STR) and the GStreamer plug-ins Qt's media
# backend loads for playback, the demuxers and decoders for MP4, M4A, MP3 and
# WAV (base, good) and H.264/AAC (libav).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.85.0), gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-bad, qt6-wayland, shared-mime-info, desktop-file-utils, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
