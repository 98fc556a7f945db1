// Platform-neutral vocabulary of the Windows host: handles, geometry and the
// window messages the runner reacts to.
//
// The window logic (Win32Window, EngineWindow, the start-up order) is written
// against these types and the HostPlatform interface rather than <windows.h>,
// so the same code runs in the Windows runner and in unit tests that drive it
// through a fake platform on any system. The message numbers are the Win32
// values; the Windows platform layer checks them against <windows.h> at
// compile time.
#pragma once

#include <cstdint>

namespace sigilmark::host {

using WindowHandle = void*;
using MonitorHandle = void*;
using Message = std::uint32_t;
using WordParam = std::uintptr_t;
using LongParam = std::intptr_t;
using MessageResult = std::intptr_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const noexcept { return right - left; }
  std::int32_t height() const noexcept { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr Message kWmDestroy = 0x0002;
inline constexpr Message kWmSize = 0x0005;
inline constexpr Message kWmActivate = 0x0006;
inline constexpr Message kWmClose = 0x0010;
inline constexpr Message kWmFontChange = 0x001D;
inline constexpr Message kWmNcCreate = 0x0081;
inline constexpr Message kWmNcDestroy = 0x0082;
inline constexpr Message kWmDpiChanged = 0x02E0;
inline constexpr Message kWmDwmColorizationColorChanged = 0x0320;

// Windows' reference density: logical units are pixels at 96 DPI.
inline constexpr unsigned kDefaultDpi = 96;

}  // namespace sigilmark::host
