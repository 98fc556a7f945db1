// Win32Window: a top-level window that hosts one child window filling its
// client area, and the state all such windows share.
//
// Guarantees:
// - The window is created hidden, at the given logical origin and size scaled
//   to the DPI of the monitor nearest the origin (truncated toward zero).
// - Its title bar follows the user's app theme ("AppsUseLightTheme"): dark
//   when the value is 0, light otherwise, untouched when the value is absent.
// - The window class is registered on the first Open and unregistered once no
//   window object is left; the registry's flag only changes when Windows
//   accepted the change, so a refusal (a window of the class still alive) is
//   retried by the next Teardown.
// - Destroying the window tears it down; with SetQuitWhenClosed it also ends
//   the thread's message loop.
//
// Header-only on purpose: the logic is platform-neutral (see HostPlatform) and
// is compiled both into the Windows runner and into native unit tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/win32/engine_library.h"
#include "host/win32/host_platform.h"
#include "host/win32/host_types.h"

namespace sigilmark::host {

inline constexpr std::wstring_view kWindowClassName = L"SIGILMARK_FILE_VIEWER_WINDOW";
// Icon group 101 of the executable's resources.
inline constexpr int kAppIconResourceId = 101;

// Logical (96-DPI) units to physical pixels: multiplied in double precision,
// truncated toward zero.
inline std::int32_t ScaleToDpi(std::int32_t source, double scale) {
  return static_cast<std::int32_t>(source * scale);
}

// Colours the title bar after the user's app theme; leaves it alone when the
// preference cannot be read.
inline void ApplyTitleBarTheme(HostPlatform& platform, WindowHandle window) {
  const std::optional<std::uint32_t> lightTheme = platform.appsUseLightTheme();
  if (!lightTheme) {
    return;
  }
  platform.setImmersiveDarkMode(window, *lightTheme == 0);
}

// The process-wide record of whether the runner's window class is registered.
// Created on first use; touched only from the UI thread.
class WindowClassRegistry {
 public:
  static WindowClassRegistry& Instance() {
    static WindowClassRegistry registry;
    return registry;
  }

  WindowClassRegistry(const WindowClassRegistry&) = delete;
  WindowClassRegistry& operator=(const WindowClassRegistry&) = delete;

  // The class name, registering the class first when it is not registered yet.
  std::wstring_view GetWindowClass(HostPlatform& platform) {
    if (!_registered) {
      _registered = platform.registerWindowClass(kWindowClassName, kAppIconResourceId);
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass(HostPlatform& platform) {
    if (_registered && platform.unregisterWindowClass(kWindowClassName)) {
      _registered = false;
    }
  }

  bool IsRegistered() const noexcept { return _registered; }

 private:
  WindowClassRegistry() = default;

  bool _registered = false;
};

class Win32Window {
 public:
  Win32Window(HostPlatform& platform, EngineLibrary& engineLibrary)
      : _platform(platform), _engineLibrary(engineLibrary) {
    ++_liveWindowCount;
  }

  virtual ~Win32Window() {
    --_liveWindowCount;
    Teardown();
  }

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the hidden window; `origin` and `size` are logical units. Returns
  // false when the window could not be created or OnCreated refused.
  bool Open(std::wstring_view title, Point origin, Size size) {
    Teardown();
    const std::wstring_view windowClass = WindowClassRegistry::Instance().GetWindowClass(_platform);

    // The monitor is looked up at the unscaled origin: the scale is not known yet.
    const MonitorHandle monitor = _platform.monitorNearest(origin);
    const double scale = static_cast<double>(_engineLibrary.dpiForMonitor(monitor)) /
                         static_cast<double>(kDefaultDpi);
    const Point scaledOrigin{ScaleToDpi(origin.x, scale), ScaleToDpi(origin.y, scale)};
    const Size scaledSize{ScaleToDpi(size.width, scale), ScaleToDpi(size.height, scale)};

    const WindowHandle window = _platform.createWindow(windowClass, title, scaledOrigin, scaledSize,
                                                       static_cast<void*>(this));
    if (window == nullptr) {
      return false;
    }
    ApplyTitleBarTheme(_platform, window);
    return OnCreated();
  }

  // Releases what OnCreated made, destroys the window if there is one, and
  // unregisters the window class once no window object is left.
  void Teardown() {
    OnDestroying();
    if (_window != nullptr) {
      const WindowHandle window = _window;
      _window = nullptr;
      _platform.destroyWindow(window);
    }
    if (_liveWindowCount == 0) {
      WindowClassRegistry::Instance().UnregisterWindowClass(_platform);
    }
  }

  // Returns whether the window was visible before.
  bool ShowNormal() { return _platform.showWindowNormal(_window); }

  void SetQuitWhenClosed(bool quitWhenClosed) noexcept { _quitWhenClosed = quitWhenClosed; }

  // Makes `child` fill the client area and gives it the focus.
  void EmbedChild(WindowHandle child) {
    _child = child;
    _platform.setParent(child, _window);
    _platform.moveWindow(child, ClientArea(), true);
    _platform.setFocus(child);
  }

  Rect ClientArea() { return _platform.clientRect(_window); }

  WindowHandle Handle() const noexcept { return _window; }
  WindowHandle Child() const noexcept { return _child; }

  static int LiveWindowCount() noexcept { return _liveWindowCount; }

  // The procedure of the window class. WM_NCCREATE binds the window to the
  // object passed as creation parameter; later messages go to that object.
  static MessageResult WindowProcedure(HostPlatform& platform, WindowHandle window, Message message,
                                       WordParam wordParam, LongParam longParam) {
    if (message == kWmNcCreate) {
      auto* self = static_cast<Win32Window*>(platform.creationParameter(longParam));
      platform.setWindowUserData(window, self);
      platform.enableNonClientScaling(window);
      self->_window = window;
      return platform.defaultWindowProcedure(window, message, wordParam, longParam);
    }
    if (auto* self = static_cast<Win32Window*>(platform.windowUserData(window))) {
      return self->HandleMessage(window, message, wordParam, longParam);
    }
    return platform.defaultWindowProcedure(window, message, wordParam, longParam);
  }

 protected:
  virtual MessageResult HandleMessage(WindowHandle window, Message message, WordParam wordParam,
                                      LongParam longParam) {
    switch (message) {
      case kWmDestroy:
        _window = nullptr;
        Teardown();
        if (_quitWhenClosed) {
          _platform.postQuitMessage(0);
        }
        return 0;
      case kWmDpiChanged:
        _platform.setWindowPosition(window, _platform.suggestedRect(longParam));
        return 0;
      case kWmSize:
        if (_child != nullptr) {
          _platform.moveWindow(_child, ClientArea(), true);
        }
        return 0;
      case kWmActivate:
        if (_child != nullptr) {
          _platform.setFocus(_child);
        }
        return 0;
      case kWmDwmColorizationColorChanged:
        ApplyTitleBarTheme(_platform, window);
        return 0;
      default:
        // The window the message is for, not the stored handle: after
        // WM_DESTROY the handle is forgotten, yet WM_NCDESTROY still needs
        // the default processing of its own window.
        return _platform.defaultWindowProcedure(window, message, wordParam, longParam);
    }
  }

  virtual bool OnCreated() { return true; }

  virtual void OnDestroying() {}

  HostPlatform& Platform() noexcept { return _platform; }
  EngineLibrary& Library() noexcept { return _engineLibrary; }

 private:
  static inline int _liveWindowCount = 0;

  HostPlatform& _platform;
  EngineLibrary& _engineLibrary;
  bool _quitWhenClosed = false;
  WindowHandle _window = nullptr;
  WindowHandle _child = nullptr;
};

}  // namespace sigilmark::host
