// RunHost: the runner's start-up, message loop and exit code, in order.
//
// 1. Console: attach to the parent's; failing that, open one only under a debugger.
// 2. COM, single-threaded apartment, for the engine and the plug-ins.
// 3. Engine settings for the "data" folder, with the command-line arguments.
// 4. The engine window, opened hidden at (10, 10), 1100 x 760 logical units.
// 5. A window that could not be opened is destroyed at once: exit code 1.
// 6. Otherwise the message loop runs until the window is closed: exit code 0.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "host/win32/engine_library.h"
#include "host/win32/engine_window.h"
#include "host/win32/host_platform.h"

namespace sigilmark::host {

inline constexpr std::wstring_view kWindowTitle = L"SigilmarkFile Viewer";
inline constexpr std::wstring_view kDataFolder = L"data";
inline constexpr Point kWindowOrigin{10, 10};
inline constexpr Size kWindowSize{1100, 760};

inline int RunHost(HostPlatform& platform, EngineLibrary& engineLibrary,
                   std::span<const NativePlugin> plugins) {
  if (!platform.attachToParentConsole() && platform.isDebuggerPresent()) {
    platform.openDebugConsole(engineLibrary);
  }
  platform.initializeComApartment();

  EngineProjectSettings settings = EngineProjectSettings::ForDataFolder(kDataFolder);
  settings.entryPointArguments = platform.commandLineArguments();

  EngineWindow window(platform, engineLibrary, std::move(settings), plugins);
  if (!window.Open(kWindowTitle, kWindowOrigin, kWindowSize)) {
    return 1;
  }
  window.SetQuitWhenClosed(true);
  platform.runMessageLoop();

  platform.uninitializeCom();
  return 0;
}

}  // namespace sigilmark::host
