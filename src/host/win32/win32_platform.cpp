/*
 * Turns the host's neutral window, console, COM and registry calls into Win32 calls, mostly one
 * thin forwarder each, converting handles, rectangles and BOOL results on the way. Messages travel
 * the other way: runMessageLoop dispatches them to RunnerWindowProcedure, which passes them with
 * the single instance to Win32Window::WindowProcedure, and that calls back into this object. The
 * class must be registered before createWindow can succeed. The pointer given to createWindow
 * comes back through creationParameter and is then kept in the window's user data, where later
 * messages find it.
 */
#include "host/win32/win32_platform.h"

#include <dwmapi.h>
#include <objbase.h>

#include "host/win32/command_line.h"
#include "host/win32/debug_console.h"
#include "host/win32/win32_window.h"

namespace sigilmark::host {

// The platform-neutral code compares messages with its own constants; a value that differs from
// the SDK's stops the build here instead of sending a message to the wrong case.
static_assert(kWmDestroy == WM_DESTROY);
static_assert(kWmSize == WM_SIZE);
static_assert(kWmActivate == WM_ACTIVATE);
static_assert(kWmClose == WM_CLOSE);
static_assert(kWmFontChange == WM_FONTCHANGE);
static_assert(kWmNcCreate == WM_NCCREATE);
static_assert(kWmNcDestroy == WM_NCDESTROY);
static_assert(kWmDpiChanged == WM_DPICHANGED);
static_assert(kWmDwmColorizationColorChanged == WM_DWMCOLORIZATIONCOLORCHANGED);
// Win32Window divides by this to get its scale, so 96 DPI gives 1.0 and 144 DPI gives 1.5.
static_assert(kDefaultDpi == USER_DEFAULT_SCREEN_DPI);

namespace {

// Named by its number so the runner also builds against SDKs that predate it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

HWND ToHwnd(WindowHandle window) {
  return static_cast<HWND>(window);
}

// LONG is 32 bits wide on Windows, so the casts keep every value, including negative coordinates
// left of the primary monitor.
Rect FromRect(const RECT& rect) {
  return Rect{static_cast<std::int32_t>(rect.left), static_cast<std::int32_t>(rect.top),
              static_cast<std::int32_t>(rect.right), static_cast<std::int32_t>(rect.bottom)};
}

// Windows calls a plain function and passes no object of ours, so the platform is fetched from the
// one instance.
LRESULT CALLBACK RunnerWindowProcedure(HWND window, UINT message, WPARAM wordParam,
                                       LPARAM longParam) {
  return Win32Window::WindowProcedure(Win32Platform::Instance(), window, message, wordParam,
                                      longParam);
}

}  // namespace

// Looking the function up at run time lets the program start where User32.dll lacks it. The call
// belongs in the handling of WM_NCCREATE, where Win32Window makes it. FreeLibrary only drops the
// reference taken here.
void EnableNonClientScaling(HWND window) {
  HMODULE user32 = ::LoadLibraryA("User32.dll");
  if (user32 == nullptr) {
    return;
  }
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  // Through void*: FARPROC has no parameters, so a direct cast trips -Wcast-function-type.
  void* const address =
      reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling"));
  if (address != nullptr) {
    reinterpret_cast<EnableNonClientDpiScalingFunction>(address)(window);
  }
  ::FreeLibrary(user32);
}

Win32Platform& Win32Platform::Instance() {
  static Win32Platform platform;
  return platform;
}

bool Win32Platform::attachToParentConsole() {
  return ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

bool Win32Platform::isDebuggerPresent() {
  return ::IsDebuggerPresent() != 0;
}

void Win32Platform::openDebugConsole(EngineLibrary& engine) {
  OpenDebugConsole(engine);
}

void Win32Platform::initializeComApartment() {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void Win32Platform::uninitializeCom() {
  ::CoUninitialize();
}

std::vector<std::string> Win32Platform::commandLineArguments() {
  return CommandLineArguments();
}

// The null window handle takes messages for every window of this thread, and thread messages too.
// The loop ends normally when WM_QUIT from postQuitMessage makes GetMessageW return 0.
void Win32Platform::runMessageLoop() {
  MSG message;
  // GetMessageW returns -1 on error, which must end the loop rather than spin.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

bool Win32Platform::registerWindowClass(std::wstring_view className, int iconResourceId) {
  // A string_view need not end in a null character, which Windows requires, hence the copy; it
  // must outlive the RegisterClassW call.
  const std::wstring name(className);
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &RunnerWindowProcedure;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(iconResourceId));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // Without a brush Windows does not erase the client area; an embedded child is sized to cover
  // it.
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = name.c_str();
  return ::RegisterClassW(&windowClass) != 0;
}

// Windows refuses while a window of the class exists; the false result makes WindowClassRegistry
// keep its flag and try again later.
bool Win32Platform::unregisterWindowClass(std::wstring_view className) {
  const std::wstring name(className);
  return ::UnregisterClassW(name.c_str(), ::GetModuleHandleW(nullptr)) != 0;
}

MonitorHandle Win32Platform::monitorNearest(Point point) {
  return ::MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
}

// The style lacks WS_VISIBLE, so the window stays hidden until showWindowNormal. WM_NCCREATE
// arrives before this call returns, so the Win32Window already holds its handle by then. Null
// means failure.
WindowHandle Win32Platform::createWindow(std::wstring_view className, std::wstring_view title,
                                         Point origin, Size size, void* creationParameter) {
  const std::wstring name(className);
  const std::wstring text(title);
  return ::CreateWindowExW(0, name.c_str(), text.c_str(), WS_OVERLAPPEDWINDOW, origin.x, origin.y,
                           size.width, size.height, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                           creationParameter);
}

// Valid only for the parameter of a creation message such as WM_NCCREATE, which points to a
// CREATESTRUCTW; any other message would be misread.
void* Win32Platform::creationParameter(LongParam longParam) {
  return reinterpret_cast<const CREATESTRUCTW*>(longParam)->lpCreateParams;
}

void Win32Platform::setWindowUserData(WindowHandle window, void* data) {
  ::SetWindowLongPtrW(ToHwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

void* Win32Platform::windowUserData(WindowHandle window) {
  return reinterpret_cast<void*>(::GetWindowLongPtrW(ToHwnd(window), GWLP_USERDATA));
}

void Win32Platform::enableNonClientScaling(WindowHandle window) {
  EnableNonClientScaling(ToHwnd(window));
}

// WM_DESTROY is handled inside this call, so it re-enters the window object; Teardown clears its
// handle first to avoid destroying the window twice.
void Win32Platform::destroyWindow(WindowHandle window) {
  ::DestroyWindow(ToHwnd(window));
}

bool Win32Platform::showWindowNormal(WindowHandle window) {
  return ::ShowWindow(ToHwnd(window), SW_SHOWNORMAL) != 0;
}

void Win32Platform::setParent(WindowHandle child, WindowHandle parent) {
  ::SetParent(ToHwnd(child), ToHwnd(parent));
}

void Win32Platform::moveWindow(WindowHandle window, const Rect& rect, bool repaint) {
  ::MoveWindow(ToHwnd(window), rect.left, rect.top, rect.width(), rect.height(),
               repaint ? TRUE : FALSE);
}

void Win32Platform::setWindowPosition(WindowHandle window, const Rect& rect) {
  ::SetWindowPos(ToHwnd(window), nullptr, rect.left, rect.top, rect.width(), rect.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Only for WM_DPICHANGED, whose parameter points to a RECT owned by Windows; the values are copied
// out.
Rect Win32Platform::suggestedRect(LongParam longParam) {
  return FromRect(*reinterpret_cast<const RECT*>(longParam));
}

void Win32Platform::setFocus(WindowHandle window) {
  ::SetFocus(ToHwnd(window));
}

Rect Win32Platform::clientRect(WindowHandle window) {
  // Zeroed first, so a failed call yields an empty rectangle.
  RECT rect{};
  ::GetClientRect(ToHwnd(window), &rect);
  return FromRect(rect);
}

MessageResult Win32Platform::defaultWindowProcedure(WindowHandle window, Message message,
                                                    WordParam wordParam, LongParam longParam) {
  return ::DefWindowProcW(ToHwnd(window), message, wordParam, longParam);
}

void Win32Platform::postQuitMessage(int exitCode) {
  ::PostQuitMessage(exitCode);
}

std::optional<std::uint32_t> Win32Platform::appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The type filter makes a value that is not a DWORD fail like an absent one, and both give
  // nullopt.
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme",
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void Win32Platform::setImmersiveDarkMode(WindowHandle window, bool dark) {
  // The attribute is read as a four-byte BOOL, so the address of a C++ bool would not do.
  const BOOL enable = dark ? TRUE : FALSE;
  ::DwmSetWindowAttribute(ToHwnd(window), kImmersiveDarkModeAttribute, &enable, sizeof(enable));
}

}  // namespace sigilmark::host
