/*
 * Gives the process a console of its own and reopens the C output streams on it. The engine's
 * resync comes last, after the reopening.
 */
#include "host/win32/debug_console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "host/win32/engine_library.h"

namespace sigilmark::host {

void OpenDebugConsole(EngineLibrary& engine) {
  if (::AllocConsole() == 0) {
    return;
  }
  FILE* unused = nullptr;
  if (::freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
    ::_dup2(::_fileno(stdout), 1);
  }
  if (::freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
    ::_dup2(::_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio();
  engine.resyncOutputStreams();
}

}  // namespace sigilmark::host
