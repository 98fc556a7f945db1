// HostPlatform on the real Win32 API, and the window procedure that Windows
// calls for the runner's window class.
#pragma once

#include <windows.h>

#include <string>

#include "host/win32/host_platform.h"

namespace sigilmark::host {

// Calls "EnableNonClientDpiScaling" from User32.dll when this Windows has it,
// so the title bar and borders follow the monitor's DPI; otherwise nothing.
void EnableNonClientScaling(HWND window);

class Win32Platform final : public HostPlatform {
 public:
  // The one instance; the window procedure reaches the window objects through it.
  static Win32Platform& Instance();

  bool attachToParentConsole() override;
  bool isDebuggerPresent() override;
  void openDebugConsole(EngineLibrary& engine) override;
  void initializeComApartment() override;
  void uninitializeCom() override;
  std::vector<std::string> commandLineArguments() override;
  void runMessageLoop() override;

  bool registerWindowClass(std::wstring_view className, int iconResourceId) override;
  bool unregisterWindowClass(std::wstring_view className) override;

  MonitorHandle monitorNearest(Point point) override;
  WindowHandle createWindow(std::wstring_view className, std::wstring_view title, Point origin,
                            Size size, void* creationParameter) override;
  void* creationParameter(LongParam longParam) override;
  void setWindowUserData(WindowHandle window, void* data) override;
  void* windowUserData(WindowHandle window) override;
  void enableNonClientScaling(WindowHandle window) override;
  void destroyWindow(WindowHandle window) override;
  bool showWindowNormal(WindowHandle window) override;
  void setParent(WindowHandle child, WindowHandle parent) override;
  void moveWindow(WindowHandle window, const Rect& rect, bool repaint) override;
  void setWindowPosition(WindowHandle window, const Rect& rect) override;
  Rect suggestedRect(LongParam longParam) override;
  void setFocus(WindowHandle window) override;
  Rect clientRect(WindowHandle window) override;
  MessageResult defaultWindowProcedure(WindowHandle window, Message message, WordParam wordParam,
                                       LongParam longParam) override;
  void postQuitMessage(int exitCode) override;

  std::optional<std::uint32_t> appsUseLightTheme() override;
  void setImmersiveDarkMode(WindowHandle window, bool dark) override;

 private:
  Win32Platform() = default;
};

}  // namespace sigilmark::host
