// The Windows services the runner's logic uses, as one interface.
//
// Each operation is one Win32 call or a short fixed sequence of them; the
// decisions (what to call, when, with which values) stay in the window logic.
// Win32Platform implements it for the real system; tests implement it with a
// recording fake that sends the messages Windows would send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32/host_types.h"

namespace sigilmark::host {

class EngineLibrary;

class HostPlatform {
 public:
  virtual ~HostPlatform() = default;

  // Start-up and the message loop.
  virtual bool attachToParentConsole() = 0;
  virtual bool isDebuggerPresent() = 0;
  virtual void openDebugConsole(EngineLibrary& engine) = 0;
  virtual void initializeComApartment() = 0;
  virtual void uninitializeCom() = 0;
  virtual std::vector<std::string> commandLineArguments() = 0;
  // Dispatches the thread's messages until the quit message arrives.
  virtual void runMessageLoop() = 0;

  // The window class: arrow cursor, the executable's icon `iconResourceId`, no
  // background brush, redrawn on any resize, messages to
  // Win32Window::WindowProcedure.
  virtual bool registerWindowClass(std::wstring_view className, int iconResourceId) = 0;
  virtual bool unregisterWindowClass(std::wstring_view className) = 0;

  virtual MonitorHandle monitorNearest(Point point) = 0;
  // A hidden overlapped top-level window; `creationParameter` reaches
  // WM_NCCREATE. None on failure.
  virtual WindowHandle createWindow(std::wstring_view className, std::wstring_view title,
                                    Point origin, Size size, void* creationParameter) = 0;
  // The creation parameter carried by WM_NCCREATE's long parameter.
  virtual void* creationParameter(LongParam longParam) = 0;
  virtual void setWindowUserData(WindowHandle window, void* data) = 0;
  virtual void* windowUserData(WindowHandle window) = 0;
  // Scales the non-client area with the DPI where the system offers it.
  virtual void enableNonClientScaling(WindowHandle window) = 0;
  virtual void destroyWindow(WindowHandle window) = 0;
  // Returns whether the window was visible before.
  virtual bool showWindowNormal(WindowHandle window) = 0;
  virtual void setParent(WindowHandle child, WindowHandle parent) = 0;
  virtual void moveWindow(WindowHandle window, const Rect& rect, bool repaint) = 0;
  // Moves and sizes without changing the Z order or activating.
  virtual void setWindowPosition(WindowHandle window, const Rect& rect) = 0;
  // The rectangle WM_DPICHANGED's long parameter points to.
  virtual Rect suggestedRect(LongParam longParam) = 0;
  virtual void setFocus(WindowHandle window) = 0;
  virtual Rect clientRect(WindowHandle window) = 0;
  virtual MessageResult defaultWindowProcedure(WindowHandle window, Message message,
                                               WordParam wordParam, LongParam longParam) = 0;
  virtual void postQuitMessage(int exitCode) = 0;

  // The user's "AppsUseLightTheme" value; none when it is missing or not a REG_DWORD.
  virtual std::optional<std::uint32_t> appsUseLightTheme() = 0;
  virtual void setImmersiveDarkMode(WindowHandle window, bool dark) = 0;
};

}  // namespace sigilmark::host
