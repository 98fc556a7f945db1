// The stand-in UI engine: the engine library's C interface with just enough
// behind it to run the runner end to end under test.
//
// - The view is a child window that shows a painted frame. Frames are drawn
//   into the view's own bitmap on the UI thread whenever one is scheduled
//   (at start and on each redraw request), whether or not the window is
//   visible, as a real engine renders; WM_PAINT copies the latest frame.
// - After a frame is drawn the next-frame callback runs, after
//   SIGILMARK_STANDIN_FIRST_FRAME_DELAY_MS milliseconds when that is set.
// - SIGILMARK_STANDIN_FAIL=engine or =view refuses to create the engine or
//   the view.
// - With SIGILMARK_STANDIN_LOG naming a file, it appends one line per event:
//   the settings and arguments it received (arguments as byte count and hex
//   of their UTF-8), registrars handed out, registrations, frames, font
//   reloads and teardown.
// - Like a real engine it resolves its relative paths against the folder of
//   the executable and refuses to start when a file of the layout is missing.
#include <windows.h>
// shellscalingapi.h needs the types of windows.h.
#include <shellscalingapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32/engine_api.h"
#include "host/win32/standin/standin_record.h"
#include "host/win32/standin/standin_registrar.h"

// Owned by the engine's map; the name is kept so that a later registration can be logged under it.
struct SigilmarkPluginRegistrar {
  std::string name;
};

// The next-frame callback is good for one frame: DrawFrame takes it and clears both fields, and
// `nextFrameData` must stay valid until it has run.
struct SigilmarkEngine {
  std::vector<std::string> arguments;
  std::map<std::string, std::unique_ptr<SigilmarkPluginRegistrar>> registrars;
  SigilmarkNextFrameCallback nextFrame = nullptr;
  void* nextFrameData = nullptr;
};

struct SigilmarkView {
  HWND window = nullptr;
};

// Owns the engine, the view window and the frame bitmap. Its address is the window's user data and
// `view` lives inside it, so it must stay at one address until SigilmarkViewControllerDestroy.
struct SigilmarkViewController {
  std::unique_ptr<SigilmarkEngine> engine;
  SigilmarkView view;
  int width = 0;
  int height = 0;
  HBITMAP frame = nullptr;
  // Counts completed frames only; a draw skipped for an empty size leaves it unchanged.
  int framesDrawn = 0;
  // The callback taken after a frame, waiting for the report delay.
  SigilmarkNextFrameCallback pendingReport = nullptr;
  void* pendingReportData = nullptr;
};

namespace {

constexpr wchar_t kViewClassName[] = L"SIGILMARK_STANDIN_ENGINE_VIEW";
// Private message that asks the view to draw. Being posted, it is handled from the message loop
// and never inside the call that scheduled it.
constexpr UINT kDrawFrameMessage = WM_APP + 1;
constexpr UINT_PTR kReportTimer = 1;

using sigilmark::standin::EnvironmentValue;

HINSTANCE gModule = nullptr;

// Measures first, then converts into a buffer of exactly that size. Empty text returns early
// because the conversion call treats a length of zero as an error.
std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
  return result;
}

// Opened per line so that a crash loses nothing already recorded.
void Record(const std::string& line) {
  // The variable is looked up for each line; without a path, nothing is recorded.
  const std::wstring path = EnvironmentValue(L"SIGILMARK_STANDIN_LOG");
  if (path.empty()) {
    return;
  }
  // Binary append keeps earlier lines and writes the newline as a single byte, without translation
  // to CR LF.
  FILE* file = ::_wfopen(path.c_str(), L"ab");
  if (file == nullptr) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

// The whole value must match, so a single run can refuse the engine or the view, not both.
bool Refuses(const wchar_t* what) {
  return EnvironmentValue(L"SIGILMARK_STANDIN_FAIL") == what;
}

// The value is read as decimal: "250" gives 250 ms. Text that does not start with a number gives
// 0, which means reporting without a timer.
UINT ReportDelayMilliseconds() {
  const std::wstring value = EnvironmentValue(L"SIGILMARK_STANDIN_FIRST_FRAME_DELAY_MS");
  return value.empty() ? 0 : static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 10));
}

// Returns the folder without a trailing separator: C:\app\viewer.exe gives C:\app.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated path reports a length equal to the buffer size, so only a smaller length is
    // complete. Otherwise the buffer doubles, from 260 to 520 characters and so on, and the call
    // is repeated.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Whether `relative` names something of the wanted kind beside the executable.
bool ExistsBesideExecutable(const wchar_t* relative, bool folder) {
  if (relative == nullptr) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW((ExecutableFolder() + L"\\" + relative).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // The kind must match as well: a plain file where a folder is wanted counts as absent, and the
  // reverse.
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// Version 2 has to be tested first, because the switch below sees both per-monitor contexts as the
// same awareness value.
std::string DpiAwarenessName() {
  const DPI_AWARENESS_CONTEXT context = ::GetThreadDpiAwarenessContext();
  if (::AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    return "per-monitor-v2";
  }
  switch (::GetAwarenessFromDpiAwarenessContext(context)) {
    case DPI_AWARENESS_PER_MONITOR_AWARE:
      return "per-monitor";
    case DPI_AWARENESS_SYSTEM_AWARE:
      return "system";
    default:
      return "unaware";
  }
}

// Returns before anything is drawn. Each call posts its own message, so two calls lead to two
// frames.
void ScheduleFrame(SigilmarkViewController* controller) {
  ::PostMessageW(controller->view.window, kDrawFrameMessage, 0, 0);
}

// Clears the pending pair before calling out, so the callback runs at most once even if it leads
// back here; with nothing pending it does nothing.
void ReportFrame(SigilmarkViewController* controller) {
  const SigilmarkNextFrameCallback callback = controller->pendingReport;
  void* const data = controller->pendingReportData;
  controller->pendingReport = nullptr;
  controller->pendingReportData = nullptr;
  if (callback != nullptr) {
    Record("frame-reported");
    callback(data);
  }
}

// Draws a new bitmap, asks for a repaint, then hands over a waiting next-frame callback. With an
// empty area it returns early and leaves that callback in place for a later frame.
void DrawFrame(SigilmarkViewController* controller) {
  if (controller->width <= 0 || controller->height <= 0) {
    return;
  }
  HDC screen = ::GetDC(nullptr);
  // The old bitmap can be deleted because DrawFrame and PaintFrame both select it out of their
  // device context before they finish; GDI does not delete a bitmap that is still selected.
  if (controller->frame != nullptr) {
    ::DeleteObject(controller->frame);
  }
  controller->frame = ::CreateCompatibleBitmap(screen, controller->width, controller->height);
  HDC canvas = ::CreateCompatibleDC(screen);
  HGDIOBJ previous = ::SelectObject(canvas, controller->frame);

  RECT area{0, 0, controller->width, controller->height};
  HBRUSH background = ::CreateSolidBrush(RGB(0x12, 0x16, 0x1C));
  ::FillRect(canvas, &area, background);
  ::DeleteObject(background);
  ::SetBkMode(canvas, TRANSPARENT);
  ::SetTextColor(canvas, RGB(0xE8, 0xC5, 0x6A));
  // The fixed text takes 46 characters, so even a ten-digit frame number fits. The number is one
  // ahead of the counter, which only goes up after drawing, so the first frame reads 1.
  wchar_t caption[96];
  std::swprintf(caption, std::size(caption), L"SigilmarkFile Viewer - stand-in engine, frame %d",
                controller->framesDrawn + 1);
  ::DrawTextW(canvas, caption, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

  ::SelectObject(canvas, previous);
  ::DeleteDC(canvas);
  ::ReleaseDC(nullptr, screen);
  ::InvalidateRect(controller->view.window, nullptr, FALSE);

  if (++controller->framesDrawn == 1) {
    Record("first-frame-drawn");
  }

  SigilmarkEngine* engine = controller->engine.get();
  if (engine->nextFrame == nullptr) {
    return;
  }
  // Moving the callback from the engine to the controller makes it one-shot: later frames report
  // nothing until a new one is set.
  controller->pendingReport = engine->nextFrame;
  controller->pendingReportData = engine->nextFrameData;
  engine->nextFrame = nullptr;
  engine->nextFrameData = nullptr;
  const UINT delay = ReportDelayMilliseconds();
  // Without a delay the callback runs inside this draw; otherwise the timer message calls
  // ReportFrame later, while further frames may be drawn in between.
  if (delay == 0) {
    ReportFrame(controller);
  } else {
    ::SetTimer(controller->view.window, kReportTimer, delay, nullptr);
  }
}

// BeginPaint and EndPaint run even when there is no frame yet, since they validate the window;
// without them Windows would keep sending WM_PAINT.
void PaintFrame(SigilmarkViewController* controller, HWND window) {
  PAINTSTRUCT paint;
  HDC target = ::BeginPaint(window, &paint);
  if (controller->frame != nullptr) {
    HDC canvas = ::CreateCompatibleDC(target);
    HGDIOBJ previous = ::SelectObject(canvas, controller->frame);
    ::BitBlt(target, 0, 0, controller->width, controller->height, canvas, 0, 0, SRCCOPY);
    ::SelectObject(canvas, previous);
    ::DeleteDC(canvas);
  }
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wordParam, LPARAM longParam) {
  // First link between window and controller: the creation parameter becomes the user data that
  // later messages read. The default procedure must still see this message, as its result decides
  // whether creation goes on.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(longParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    return ::DefWindowProcW(window, message, wordParam, longParam);
  }
  auto* controller =
      reinterpret_cast<SigilmarkViewController*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // No controller is attached before WM_NCCREATE, nor after SigilmarkViewControllerDestroy has
  // cleared the user data, so messages sent during destruction end here.
  if (controller == nullptr) {
    return ::DefWindowProcW(window, message, wordParam, longParam);
  }
  switch (message) {
    case kDrawFrameMessage:
      DrawFrame(controller);
      return 0;
    case WM_TIMER:
      // Windows timers repeat until killed, so this one is stopped before the report to make it
      // fire once.
      if (wordParam == kReportTimer) {
        ::KillTimer(window, kReportTimer);
        ReportFrame(controller);
        return 0;
      }
      break;
    case WM_SIZE: {
      const int width = LOWORD(longParam);
      const int height = HIWORD(longParam);
      // Only a real change schedules a frame: going from 1100 x 760 to 1100 x 700 does, a repeated
      // size does not. Until that frame is drawn, the bitmap keeps its old size.
      if (width != controller->width || height != controller->height) {
        controller->width = width;
        controller->height = height;
        ScheduleFrame(controller);
      }
      return 0;
    }
    // Claims the background is erased, which avoids a flash before WM_PAINT copies the frame.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintFrame(controller, window);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wordParam, longParam);
}

// A class that is already registered counts as success, so a second view in the same process can
// be created.
bool RegisterViewClass() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &ViewProcedure;
  windowClass.hInstance = gModule;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kViewClassName;
  return ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

// Keeps the library's own module handle, so that the view class and its window are registered and
// created under the same instance.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = module;
  }
  return TRUE;
}

extern "C" {

// Points both C output streams at the process's current console, needed when the console was
// opened after the streams were set up.
void SigilmarkEngineResyncOutputStreams(void) {
  FILE* unused = nullptr;
  ::freopen_s(&unused, "CONOUT$", "w", stdout);
  ::freopen_s(&unused, "CONOUT$", "w", stderr);
  Record("output-resynced");
}

UINT SigilmarkEngineGetDpiForMonitor(HMONITOR monitor) {
  UINT dpiX = USER_DEFAULT_SCREEN_DPI;
  UINT dpiY = USER_DEFAULT_SCREEN_DPI;
  // On failure the value goes back to 96, the density at which logical units equal pixels. Only
  // the horizontal value is returned, as Windows reports the same number for both axes.
  if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) {
    dpiX = USER_DEFAULT_SCREEN_DPI;
  }
  Record("dpi " + std::to_string(dpiX));
  return dpiX;
}

// Logs everything it received before deciding whether to refuse, so the log shows the settings of
// a failed start too. On success the caller owns the engine until it passes it to
// SigilmarkViewControllerCreate.
SigilmarkEngine* SigilmarkEngineCreate(const SigilmarkEngineProperties* properties) {
  Record("engine-create");
  Record("dpi-awareness " + DpiAwarenessName());
  if (properties == nullptr) {
    Record("engine-refused no properties");
    return nullptr;
  }
  auto text = [](const wchar_t* value) {
    return value == nullptr ? std::string("(none)") : ToUtf8(value);
  };
  Record("assets " + text(properties->assetsPath));
  Record("icu-data " + text(properties->icuDataPath));
  Record("application " + text(properties->applicationLibraryPath));
  Record("entry " +
         std::string(properties->entryPoint == nullptr ? "(default)" : properties->entryPoint));

  auto engine = std::make_unique<SigilmarkEngine>();
  Record("argc " + std::to_string(properties->entryPointArgumentCount));
  for (int index = 0; index < properties->entryPointArgumentCount; ++index) {
    const std::string argument(properties->entryPointArguments[index]);
    Record(sigilmark::standin::ArgumentLine(index, argument));
    // Copied, because the caller's argument pointers last only for this call.
    engine->arguments.push_back(argument);
  }

  if (Refuses(L"engine")) {
    Record("engine-refused as asked");
    return nullptr;
  }
  // The assets path must be a folder, the other two must be files; the check stops at the first
  // one missing.
  if (!ExistsBesideExecutable(properties->assetsPath, true) ||
      !ExistsBesideExecutable(properties->icuDataPath, false) ||
      !ExistsBesideExecutable(properties->applicationLibraryPath, false)) {
    Record("engine-refused layout incomplete");
    return nullptr;
  }
  return engine.release();
}

SigilmarkViewController* SigilmarkViewControllerCreate(int width, int height,
                                                       SigilmarkEngine* engine) {
  Record("view-create " + std::to_string(width) + "x" + std::to_string(height));
  auto controller = std::make_unique<SigilmarkViewController>();
  // Ownership of the engine passes here, before the first check, so each refusal below destroys it
  // as well and the caller must not use it again.
  controller->engine.reset(engine);
  if (engine == nullptr) {
    return nullptr;
  }
  if (Refuses(L"view")) {
    Record("view-refused as asked");
    return nullptr;
  }
  if (!RegisterViewClass()) {
    Record("view-refused no window class");
    return nullptr;
  }
  // The size must be set before the window exists: a WM_SIZE sent during creation then matches and
  // schedules nothing, at a time when `view.window` is still null.
  controller->width = width;
  controller->height = height;
  // A message-only parent until the runner adopts the view as its child.
  controller->view.window =
      ::CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                        HWND_MESSAGE, nullptr, gModule, controller.get());
  if (controller->view.window == nullptr) {
    Record("view-refused no window");
    return nullptr;
  }
  // The application starts running: its first frame is on its way.
  ScheduleFrame(controller.get());
  return controller.release();
}

SigilmarkEngine* SigilmarkViewControllerGetEngine(SigilmarkViewController* controller) {
  return controller == nullptr ? nullptr : controller->engine.get();
}

// Points into the controller, so it is valid only as long as the controller is.
SigilmarkView* SigilmarkViewControllerGetView(SigilmarkViewController* controller) {
  return controller == nullptr ? nullptr : &controller->view;
}

HWND SigilmarkViewGetWindow(SigilmarkView* view) {
  return view == nullptr ? nullptr : view->window;
}

SigilmarkPluginRegistrar* SigilmarkEngineGetPluginRegistrar(SigilmarkEngine* engine,
                                                            const char* pluginName) {
  const std::string name(pluginName == nullptr ? "" : pluginName);
  Record("registrar " + name);
  // Asking again for the same name returns the same registrar. It belongs to the engine and goes
  // away with it.
  auto& registrar = engine->registrars[name];
  if (!registrar) {
    registrar = std::make_unique<SigilmarkPluginRegistrar>();
    registrar->name = name;
  }
  return registrar.get();
}

// Replaces a callback not yet taken and applies only to frames drawn from now on; a frame already
// finished does not trigger it.
void SigilmarkEngineSetNextFrameCallback(SigilmarkEngine* engine,
                                         SigilmarkNextFrameCallback callback, void* userData) {
  engine->nextFrame = callback;
  engine->nextFrameData = userData;
}

void SigilmarkViewControllerForceRedraw(SigilmarkViewController* controller) {
  ScheduleFrame(controller);
}

// Declines each message and leaves the result unwritten, so the host window always goes on to its
// own handling, including the font reload.
bool SigilmarkViewControllerHandleTopLevelMessage(SigilmarkViewController*, HWND, UINT, WPARAM,
                                                  LPARAM, LRESULT*) {
  return false;
}

void SigilmarkEngineReloadSystemFonts(SigilmarkEngine*) {
  Record("fonts-reloaded");
}

// Order matters: the timer stops and the user data is cleared before the window goes, so no
// message can reach a controller being torn down. Deleting the controller last also frees the
// engine with its registrars.
void SigilmarkViewControllerDestroy(SigilmarkViewController* controller) {
  if (controller == nullptr) {
    return;
  }
  Record("view-destroy");
  if (controller->view.window != nullptr) {
    ::KillTimer(controller->view.window, kReportTimer);
    ::SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, 0);
    ::DestroyWindow(controller->view.window);
  }
  if (controller->frame != nullptr) {
    ::DeleteObject(controller->frame);
  }
  delete controller;
}

// Logs which library registered under which registrar name, so a mix-up between the two shows in
// the record.
void SigilmarkStandInRecordRegistration(SigilmarkPluginRegistrar* registrar,
                                        const char* pluginLibrary) {
  Record("registered " + (registrar == nullptr ? std::string("(none)") : registrar->name) + " by " +
         pluginLibrary);
}

}  // extern "C"
