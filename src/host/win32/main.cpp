// SigilmarkFileViewer.exe: opens the window, starts the UI engine with the
// application and the command-line arguments, and runs the message loop.
#include <windows.h>

#include "host/win32/host_runner.h"
#include "host/win32/linked_engine_library.h"
#include "host/win32/native_plugins.h"
#include "host/win32/win32_platform.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  sigilmark::host::LinkedEngineLibrary engineLibrary;
  return sigilmark::host::RunHost(sigilmark::host::Win32Platform::Instance(), engineLibrary,
                                  sigilmark::host::NativePlugins());
}
