# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The -posix compilers are used: the default (win32 threading) ones have no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SIGILMARK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SIGILMARK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIGILMARK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SIGILMARK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SIGILMARK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine.
find_program(SIGILMARK_WINE wine)
if(SIGILMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGILMARK_WINE})
endif()
