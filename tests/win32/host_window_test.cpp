// The runner's window logic driven through a recording fake of the platform
// and of the engine library: the message table, the start-up order, DPI
// scaling, the first-frame rule and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/win32/engine_library.h"
#include "host/win32/engine_window.h"
#include "host/win32/host_platform.h"
#include "host/win32/host_runner.h"
#include "host/win32/win32_window.h"

namespace sigilmark::host {
namespace {

using Log = std::vector<std::string>;

// A null handle reads "none" and any other prints its number, so the first window of a fresh
// FakePlatform is "#101". Log entries are compared as whole strings, so changing this text means
// changing every expectation that spells it out.
std::string HandleName(WindowHandle window) {
  return window == nullptr ? "none"
                           : "#" + std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

// Gives the position and then the size, not the right and bottom edges: Rect{40, 50, 1690, 1190}
// becomes "40,50 1650x1140".
std::string RectText(const Rect& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
         std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

// Windows as far as the runner sees it: windows are numbered handles, creating
// one sends WM_NCCREATE and destroying one sends WM_DESTROY then WM_NCDESTROY,
// both synchronously, and the default procedure destroys a window on WM_CLOSE.
class FakePlatform : public HostPlatform {
 public:
  // Entries are never erased: destruction only clears `alive`, so a test can still look up a
  // window after it has gone.
  struct Window {
    void* userData = nullptr;
    bool visible = false;
    bool alive = true;
    // Set only by createWindow. It separates the runner's own windows from those made by
    // AddChildWindow, which must not hold up unregistering the class.
    bool ofRunnerClass = false;
    Rect rect;
    // Filled in by setParent and read by destroyWindow, which marks the direct children dead along
    // with their parent.
    WindowHandle parent = nullptr;
  };

  explicit FakePlatform(Log& log) : _log(log) {}

  // Fixed frame: the client area is the window less these borders.
  static constexpr std::int32_t kFrameWidth = 16;
  // With both borders taken off, an 1100x760 window has a 1084x721 client area, the size the tests
  // expect for the view.
  static constexpr std::int32_t kFrameHeight = 39;

  bool attachSucceeds = true;
  bool debuggerPresent = false;
  bool createWindowFails = false;
  // Empty means the preference is absent, zero means dark, and any other value means light.
  std::optional<std::uint32_t> lightTheme;
  std::vector<std::string> arguments;
  // Runs once inside runMessageLoop, which otherwise returns at once. Whatever a test wants to
  // happen while the host is running, such as a frame or a close, has to be done from here.
  std::function<void()> duringMessageLoop;
  std::map<WindowHandle, Window> windows;
  // Set by postQuitMessage and not cleared by the fake, so it stays true for later runs on the
  // same platform object.
  bool quitPosted = false;
  bool classRegistered = false;

  // Calls the static window procedure directly, so the message has been fully handled, nested
  // messages included, when this returns. The result is the procedure's own answer.
  MessageResult Send(WindowHandle window, Message message, WordParam wordParam = 0,
                     LongParam longParam = 0) {
    return Win32Window::WindowProcedure(*this, window, message, wordParam, longParam);
  }

  // The new window has no user data, no parent and no runner class. It becomes a child only when
  // setParent is called on it.
  WindowHandle AddChildWindow(Size size) {
    const WindowHandle handle = NextHandle();
    windows[handle].rect = Rect{0, 0, size.width, size.height};
    return handle;
  }

  bool AnyRunnerWindowAlive() const {
    return std::any_of(windows.begin(), windows.end(), [](const auto& entry) {
      return entry.second.alive && entry.second.ofRunnerClass;
    });
  }

  bool attachToParentConsole() override {
    _log.push_back("attachConsole");
    return attachSucceeds;
  }
  bool isDebuggerPresent() override { return debuggerPresent; }
  void openDebugConsole(EngineLibrary&) override { _log.push_back("openDebugConsole"); }
  void initializeComApartment() override { _log.push_back("comInit"); }
  void uninitializeCom() override { _log.push_back("comUninit"); }
  std::vector<std::string> commandLineArguments() override {
    _log.push_back("commandLine");
    return arguments;
  }
  void runMessageLoop() override {
    _log.push_back("messageLoop");
    if (duringMessageLoop) {
      duringMessageLoop();
    }
    // The two endings have different text, so an expected "loopEnded" also proves that a quit was
    // posted before the loop returned.
    _log.push_back(quitPosted ? "loopEnded" : "loopEndedWithoutQuit");
  }

  bool registerWindowClass(std::wstring_view className, int iconResourceId) override {
    _log.push_back("registerClass icon=" + std::to_string(iconResourceId));
    // An empty class name is the one input that makes registration fail.
    classRegistered = !className.empty();
    return classRegistered;
  }
  bool unregisterWindowClass(std::wstring_view) override {
    // Windows refuses while a window of the class exists.
    if (AnyRunnerWindowAlive()) {
      // The refusal has its own text. Since log lookups match whole entries, a search for
      // "unregisterClass" finds only the successful call.
      _log.push_back("unregisterClass refused");
      return false;
    }
    _log.push_back("unregisterClass");
    classRegistered = false;
    return true;
  }

  MonitorHandle monitorNearest(Point point) override {
    _log.push_back("monitorNearest " + std::to_string(point.x) + "," + std::to_string(point.y));
    // An arbitrary non-null handle. The fake dpiForMonitor ignores it and answers with its
    // configured value.
    return reinterpret_cast<MonitorHandle>(std::uintptr_t{0x77});
  }
  WindowHandle createWindow(std::wstring_view, std::wstring_view title, Point origin, Size size,
                            void* creationParameter) override {
    const Rect rect{origin.x, origin.y, origin.x + size.width, origin.y + size.height};
    // Logged before the failure check, so a refused creation still leaves its entry in the log.
    _log.push_back("createWindow " + RectText(rect));
    if (createWindowFails) {
      return nullptr;
    }
    lastTitle = std::wstring(title);
    const WindowHandle handle = NextHandle();
    // The entry has to be complete before the message below is sent, because the window procedure
    // may already query or change this window while it handles WM_NCCREATE.
    windows[handle].rect = rect;
    windows[handle].ofRunnerClass = true;
    // Sent before the handle is returned, as Windows does. The parameter travels in the long
    // parameter, and creationParameter turns it back into the pointer.
    Send(handle, kWmNcCreate, 0, reinterpret_cast<LongParam>(creationParameter));
    return handle;
  }
  void* creationParameter(LongParam longParam) override {
    return reinterpret_cast<void*>(longParam);
  }
  void setWindowUserData(WindowHandle window, void* data) override {
    windows[window].userData = data;
  }
  void* windowUserData(WindowHandle window) override {
    // Uses find rather than the subscript operator so that asking about an unknown handle doesn't
    // create an entry. A dead window answers null, so later messages to it no longer reach the
    // object it was bound to.
    const auto found = windows.find(window);
    return found == windows.end() || !found->second.alive ? nullptr : found->second.userData;
  }
  void enableNonClientScaling(WindowHandle window) override {
    _log.push_back("nonClientScaling " + HandleName(window));
  }
  void destroyWindow(WindowHandle window) override {
    _log.push_back("destroyWindow " + HandleName(window));
    // Both messages must go out while the window still counts as alive, otherwise windowUserData
    // would answer null and the object would never see them. It also means that an attempt to
    // unregister the class from inside either handler is refused.
    Send(window, kWmDestroy);
    Send(window, kWmNcDestroy);
    windows[window].alive = false;
    // Children are only marked dead. They get no destroy messages, and children of children are
    // not followed.
    for (auto& [handle, state] : windows) {
      if (state.parent == window) {
        state.alive = false;
      }
    }
  }
  bool showWindowNormal(WindowHandle window) override {
    _log.push_back("show " + HandleName(window));
    // Returns the earlier visibility, not success, as ShowWindow does: the first call on a new
    // window gives false.
    const bool wasVisible = windows[window].visible;
    windows[window].visible = true;
    return wasVisible;
  }
  void setParent(WindowHandle child, WindowHandle parent) override {
    _log.push_back("setParent " + HandleName(child) + " " + HandleName(parent));
    windows[child].parent = parent;
  }
  void moveWindow(WindowHandle window, const Rect& rect, bool repaint) override {
    _log.push_back("move " + HandleName(window) + " " + RectText(rect) +
                   (repaint ? " repaint" : ""));
    // Only the rectangle changes. No WM_SIZE follows, here or in setWindowPosition, so a test that
    // wants the layout to react must send that message itself.
    windows[window].rect = rect;
  }
  void setWindowPosition(WindowHandle window, const Rect& rect) override {
    _log.push_back("setWindowPos " + HandleName(window) + " " + RectText(rect));
    windows[window].rect = rect;
  }
  Rect suggestedRect(LongParam longParam) override { return *reinterpret_cast<Rect*>(longParam); }
  void setFocus(WindowHandle window) override { _log.push_back("focus " + HandleName(window)); }
  Rect clientRect(WindowHandle window) override {
    const Rect outer = windows[window].rect;
    return Rect{0, 0, outer.width() - kFrameWidth, outer.height() - kFrameHeight};
  }
  MessageResult defaultWindowProcedure(WindowHandle window, Message message, WordParam,
                                       LongParam) override {
    // These three are kept out of the general entry: WM_NCCREATE is not logged at all,
    // WM_NCDESTROY gets a named entry below, and WM_CLOSE shows up as the destroyWindow it causes.
    if (message != kWmNcCreate && message != kWmNcDestroy && message != kWmClose) {
      _log.push_back("default " + std::to_string(message) + " " + HandleName(window));
    }
    if (message == kWmNcDestroy) {
      _log.push_back("default NCDESTROY " + HandleName(window));
    }
    if (message == kWmClose) {
      destroyWindow(window);
    }
    return kDefaultResult;
  }
  void postQuitMessage(int exitCode) override {
    _log.push_back("postQuit " + std::to_string(exitCode));
    quitPosted = true;
  }

  std::optional<std::uint32_t> appsUseLightTheme() override {
    _log.push_back("readTheme");
    return lightTheme;
  }
  void setImmersiveDarkMode(WindowHandle window, bool dark) override {
    _log.push_back(std::string(dark ? "darkTitleBar " : "lightTitleBar ") + HandleName(window));
  }

  // Differs from zero and from the results the tests give the fake engine, so a returned value
  // shows which path answered the message.
  static constexpr MessageResult kDefaultResult = 4242;
  std::wstring lastTitle;

 private:
  WindowHandle NextHandle() { return reinterpret_cast<WindowHandle>(++_nextHandle); }

  Log& _log;
  std::uintptr_t _nextHandle = 100;
};

// An engine that records what it is asked and answers as configured.
class FakeEngineLibrary : public EngineLibrary {
 public:
  FakeEngineLibrary(Log& log, FakePlatform& platform) : _log(log), _platform(platform) {}

  // 96 is the Windows baseline of 100 percent, so sizes pass through unscaled unless a test
  // changes this.
  unsigned dpi = 96;
  bool refuseEngine = false;
  bool refuseView = false;
  // This flag and the next let creation succeed but make a later query return null, so the caller
  // is left with a live controller that it must still destroy.
  bool controllerWithoutEngine = false;
  bool viewWithoutWindow = false;
  // Messages listed here count as handled and return the mapped result. A message that isn't
  // listed gives no result, which leaves it to the runner.
  std::map<Message, MessageResult> handled;
  std::function<void()> nextFrame;
  std::optional<EngineProjectSettings> settings;
  WindowHandle viewHandle = nullptr;
  Size viewSize;
  bool controllerAlive = false;

  // The opaque engine pointer is just the address of a private member. It is only compared, never
  // read through, and gives each fake its own identity.
  SigilmarkEngine* EngineHandle() { return reinterpret_cast<SigilmarkEngine*>(&_engine); }

  void resyncOutputStreams() override { _log.push_back("resyncOutput"); }
  unsigned dpiForMonitor(MonitorHandle) override { return dpi; }
  SigilmarkEngine* createEngine(const EngineProjectSettings& projectSettings) override {
    _log.push_back("createEngine");
    // Copied before the refusal check, so the settings can be inspected even when no engine is
    // returned.
    settings = projectSettings;
    return refuseEngine ? nullptr : EngineHandle();
  }
  SigilmarkViewController* createViewController(int width, int height,
                                                SigilmarkEngine* engine) override {
    _log.push_back("createView " + std::to_string(width) + "x" + std::to_string(height));
    EXPECT_EQ(engine, EngineHandle());
    // Returns before controllerAlive is set, so a refused view leaves nothing for the caller to
    // destroy.
    if (refuseView) {
      return nullptr;
    }
    controllerAlive = true;
    viewSize = Size{width, height};
    viewHandle = viewWithoutWindow ? nullptr : _platform.AddChildWindow(viewSize);
    return reinterpret_cast<SigilmarkViewController*>(&_controller);
  }
  SigilmarkEngine* viewControllerEngine(SigilmarkViewController*) override {
    return controllerWithoutEngine ? nullptr : EngineHandle();
  }
  SigilmarkView* viewControllerView(SigilmarkViewController*) override {
    return reinterpret_cast<SigilmarkView*>(&_view);
  }
  WindowHandle viewWindow(SigilmarkView*) override { return viewHandle; }
  SigilmarkPluginRegistrar* pluginRegistrar(SigilmarkEngine* engine,
                                            std::string_view pluginName) override {
    EXPECT_EQ(engine, EngineHandle());
    _log.push_back("registrar " + std::string(pluginName));
    _registrarNames.emplace_back(pluginName);
    // The handle is the address of the stored name, which lets RegistrarName recover the plugin
    // name from the pointer alone.
    return reinterpret_cast<SigilmarkPluginRegistrar*>(&_registrarNames.back());
  }
  void setNextFrameCallback(SigilmarkEngine*, std::function<void()> callback) override {
    _log.push_back("nextFrameCallback");
    nextFrame = std::move(callback);
  }
  void forceRedraw(SigilmarkViewController*) override { _log.push_back("forceRedraw"); }
  // Deliberately writes nothing to the log: it is consulted for each message, and the tests that
  // compare the whole log would otherwise have to list it.
  std::optional<MessageResult> handleTopLevelMessage(SigilmarkViewController*, WindowHandle,
                                                     Message message, WordParam,
                                                     LongParam) override {
    const auto found = handled.find(message);
    if (found == handled.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  void reloadSystemFonts(SigilmarkEngine* engine) override {
    EXPECT_EQ(engine, EngineHandle());
    _log.push_back("reloadFonts");
  }
  void destroyViewController(SigilmarkViewController*) override {
    _log.push_back("destroyView");
    controllerAlive = false;
    // The view's window goes with its controller. The handle itself is kept, so tests can still
    // name it afterwards.
    if (viewHandle != nullptr) {
      _platform.windows[viewHandle].alive = false;
    }
  }

  // Fires the next-frame callback as the engine would after drawing a frame.
  void DrawFrame() {
    _log.push_back("frameDrawn");
    if (nextFrame) {
      // The callback is good for one frame. It is taken out and the slot cleared before the call,
      // so a callback that asks for another frame isn't wiped out afterwards.
      std::function<void()> callback = std::move(nextFrame);
      nextFrame = nullptr;
      callback();
    }
  }

  // The registrar names, recovered from registrar handles.
  static std::string RegistrarName(SigilmarkPluginRegistrar* registrar) {
    return *reinterpret_cast<std::string*>(registrar);
  }

 private:
  Log& _log;
  FakePlatform& _platform;
  int _engine = 0;
  int _controller = 0;
  int _view = 0;
  // A deque keeps the registrar handles valid while it grows.
  std::deque<std::string> _registrarNames;
};

// Global because the registration functions are plain function pointers and cannot carry a
// reference to the fixture. SetUp clears it between tests.
std::vector<std::string> gRegistered;

// Each index makes a separate function, so an entry such as "1:second" proves that the right
// function was called with the registrar of the right name, not just that three calls were made.
template <int Index>
void RecordRegistration(SigilmarkPluginRegistrar* registrar) {
  gRegistered.push_back(std::to_string(Index) + ":" + FakeEngineLibrary::RegistrarName(registrar));
}

constexpr NativePlugin kPlugins[] = {
    {"first", &RecordRegistration<0>},
    {"second", &RecordRegistration<1>},
    {"third", &RecordRegistration<2>},
};

// Holds one log shared by both fakes, so entries from the platform and the engine fall into a
// single order that tests can compare.
class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { gRegistered.clear(); }

  void TearDown() override {
    // The live count and the class registry are shared by the whole process, so a window left
    // behind would disturb later tests. Windows local to a test body are already destroyed when
    // this runs.
    EXPECT_EQ(Win32Window::LiveWindowCount(), 0);
    EXPECT_FALSE(WindowClassRegistry::Instance().IsRegistered());
  }

  std::unique_ptr<EngineWindow> OpenWindow() {
    auto window = std::make_unique<EngineWindow>(
        platform, engine, EngineProjectSettings::ForDataFolder(kDataFolder), kPlugins);
    // Not a fatal check, so the window is returned even when opening failed and the test goes on.
    EXPECT_TRUE(window->Open(kWindowTitle, kWindowOrigin, kWindowSize));
    return window;
  }

  bool Contains(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

  // Position of `entry` in the log; fails the test when it is missing.
  std::ptrdiff_t IndexOf(const std::string& entry) const {
    // Finds the first occurrence only. Tests that reopen or reuse a window clear the log first, or
    // an older entry would be compared.
    const auto found = std::find(log.begin(), log.end(), entry);
    EXPECT_NE(found, log.end()) << "missing: " << entry;
    return found - log.begin();
  }

  // Must stay ahead of the two fakes, which keep references to it. The engine likewise refers to
  // the platform and so comes last.
  Log log;
  FakePlatform platform{log};
  FakeEngineLibrary engine{log, platform};
};

TEST_F(HostWindowTest, OpensScaledToTheDpiOfTheMonitorNearTheUnscaledOrigin) {
  struct Case {
    unsigned dpi;
    const char* expected;
  };
  // Origin and size are both multiplied by dpi / 96. At 120 the origin 10 becomes 12.5 and is cut
  // to 12, while 1100x760 becomes 1375x950. At 72 the origin 7.5 becomes 7.
  const Case cases[] = {
      {96, "createWindow 10,10 1100x760"},
      {120, "createWindow 12,12 1375x950"},
      {144, "createWindow 15,15 1650x1140"},
      // 17.5 and 1925.0 and 1330.0: fractions are truncated toward zero.
      {168, "createWindow 17,17 1925x1330"},
      {72, "createWindow 7,7 825x570"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    log.clear();
    engine.dpi = c.dpi;
    {
      // The inner block destroys this window before the next case clears the log and changes the
      // DPI.
      auto window = OpenWindow();
      // The monitor is looked up with the unscaled 10,10, since the scale isn't known until the
      // monitor has been found.
      EXPECT_LT(IndexOf("monitorNearest 10,10"), IndexOf(c.expected));
      EXPECT_EQ(platform.lastTitle, L"SigilmarkFile Viewer");
      // The view is created at the client size so the engine draws once.
      const Rect client = platform.clientRect(window->Handle());
      EXPECT_TRUE(Contains("createView " + std::to_string(client.width()) + "x" +
                           std::to_string(client.height())));
    }
  }
}

TEST_F(HostWindowTest, StartsTheEngineRegistersPluginsInOrderAndShowsOnTheFirstFrame) {
  auto window = OpenWindow();
  const std::string top = HandleName(window->Handle());
  const std::string child = HandleName(engine.viewHandle);

  const Log expectedOrder = {
      "createEngine",
      "createView 1084x721",
      "registrar first",
      "registrar second",
      "registrar third",
      "setParent " + child + " " + top,
      "move " + child + " 0,0 1084x721 repaint",
      "focus " + child,
      "nextFrameCallback",
      "forceRedraw",
  };
  // Starting at -1 lets the first entry sit at index 0. Only the relative order is checked, so
  // other entries may come between the listed ones.
  std::ptrdiff_t previous = -1;
  for (const std::string& entry : expectedOrder) {
    const std::ptrdiff_t at = IndexOf(entry);
    EXPECT_GT(at, previous) << entry;
    previous = at;
  }
  EXPECT_EQ(gRegistered, (std::vector<std::string>{"0:first", "1:second", "2:third"}));

  ASSERT_TRUE(engine.settings.has_value());
  EXPECT_EQ(engine.settings->assetsPath, L"data\\app_assets");
  EXPECT_EQ(engine.settings->icuDataPath, L"data\\icudtl.dat");
  EXPECT_EQ(engine.settings->applicationLibraryPath, L"data\\app.so");
  EXPECT_FALSE(engine.settings->entryPoint.has_value());

  // Hidden until the engine reports a frame, then shown once.
  EXPECT_FALSE(platform.windows[window->Handle()].visible);
  EXPECT_FALSE(Contains("show " + top));
  engine.DrawFrame();
  EXPECT_TRUE(platform.windows[window->Handle()].visible);
  EXPECT_EQ(std::count(log.begin(), log.end(), "show " + top), 1);
  // A second frame finds no callback waiting, so the window isn't shown again.
  engine.DrawFrame();
  EXPECT_EQ(std::count(log.begin(), log.end(), "show " + top), 1);
}

TEST_F(HostWindowTest, WindowProcedureBindsTheObjectOnNcCreateAndDefaultsBeforeThat) {
  // A message that arrives before WM_NCCREATE (WM_GETMINMAXINFO does) finds no object.
  constexpr Message kWmGetMinMaxInfo = 0x0024;
  // A window made this way never receives WM_NCCREATE, so it has no object bound to it. That is
  // the state the early message needs.
  const WindowHandle early = platform.AddChildWindow(Size{1, 1});
  EXPECT_EQ(platform.Send(early, kWmGetMinMaxInfo), FakePlatform::kDefaultResult);
  EXPECT_TRUE(Contains("default 36 " + HandleName(early)));

  auto window = OpenWindow();
  // User data is an untyped pointer, so the comparison must use the address of the Win32Window
  // base, which is the type the window procedure works with.
  EXPECT_EQ(platform.windows[window->Handle()].userData, static_cast<Win32Window*>(window.get()));
  EXPECT_TRUE(Contains("nonClientScaling " + HandleName(window->Handle())));
}

TEST_F(HostWindowTest, MessageTable) {
  auto window = OpenWindow();
  const WindowHandle top = window->Handle();
  const std::string child = HandleName(engine.viewHandle);

  {
    SCOPED_TRACE("WM_DPICHANGED moves to the suggested rectangle");
    // The suggested size is 1100x760 at 150 percent. Both halves of the word parameter below are
    // 0x90, which is 144 DPI.
    Rect suggested{40, 50, 40 + 1650, 50 + 1140};
    log.clear();
    EXPECT_EQ(
        platform.Send(top, kWmDpiChanged, 0x00900090, reinterpret_cast<LongParam>(&suggested)), 0);
    // The whole log is compared, so this also shows that the message wasn't passed on to the
    // default procedure.
    EXPECT_EQ(log, (Log{"setWindowPos " + HandleName(top) + " 40,50 1650x1140"}));
  }
  {
    SCOPED_TRACE("WM_SIZE fills the client area with the child");
    log.clear();
    EXPECT_EQ(platform.Send(top, kWmSize), 0);
    // Depends on the block above: the window is now 1650x1140, and taking off the 16 and 39 of the
    // frame leaves 1634x1101.
    EXPECT_EQ(log, (Log{"move " + child + " 0,0 1634x1101 repaint"}));
  }
  {
    SCOPED_TRACE("WM_ACTIVATE focuses the child");
    log.clear();
    EXPECT_EQ(platform.Send(top, kWmActivate, 1), 0);
    EXPECT_EQ(log, (Log{"focus " + child}));
  }
  {
    SCOPED_TRACE("any other message goes to the default procedure");
    constexpr Message kWmSetText = 0x000C;
    log.clear();
    EXPECT_EQ(platform.Send(top, kWmSetText), FakePlatform::kDefaultResult);
    EXPECT_EQ(log, (Log{"default 12 " + HandleName(top)}));
  }
}

TEST_F(HostWindowTest, SizeAndActivateWithoutAChildDoNothing) {
  // The plain base class starts no engine and so has no child window to move or focus.
  Win32Window window(platform, engine);
  ASSERT_TRUE(window.Open(L"plain", Point{0, 0}, Size{100, 100}));
  log.clear();
  EXPECT_EQ(platform.Send(window.Handle(), kWmSize), 0);
  EXPECT_EQ(platform.Send(window.Handle(), kWmActivate), 0);
  // An empty log with a zero result means the messages were consumed without even reaching the
  // default procedure.
  EXPECT_TRUE(log.empty());
}

TEST_F(HostWindowTest, ColorizationChangeRereadsTheThemePreference) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> lightTheme;
    const char* expected;  // null: the title bar is left alone
  };
  const Case cases[] = {
      {"absent", std::nullopt, nullptr},
      {"dark apps", 0u, "darkTitleBar "},
      {"light apps", 1u, "lightTitleBar "},
      {"any non-zero is light", 2u, "lightTitleBar "},
  };
  auto window = OpenWindow();
  const std::string top = HandleName(window->Handle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.lightTheme = c.lightTheme;
    log.clear();
    EXPECT_EQ(platform.Send(window->Handle(), kWmDwmColorizationColorChanged), 0);
    if (c.expected == nullptr) {
      // The preference is read, but without a value no title bar call follows.
      EXPECT_EQ(log, (Log{"readTheme"}));
    } else {
      EXPECT_EQ(log, (Log{"readTheme", c.expected + top}));
    }
  }
}

TEST_F(HostWindowTest, TitleBarThemeIsAppliedRightAfterCreation) {
  // Set before opening, because the preference is read while the window is being created.
  platform.lightTheme = 0;
  auto window = OpenWindow();
  const std::string top = HandleName(window->Handle());
  EXPECT_LT(IndexOf("darkTitleBar " + top), IndexOf("createEngine"));
}

TEST_F(HostWindowTest, TheEngineSeesEveryMessageFirst) {
  auto window = OpenWindow();
  const WindowHandle top = window->Handle();
  {
    SCOPED_TRACE("handled: the engine's result, nothing else");
    // WM_SIZE would normally move the child and return 0, so a result of 77 with an empty log
    // shows that the runner's own handling was skipped.
    engine.handled = {{kWmSize, 77}, {kWmFontChange, 5}};
    log.clear();
    EXPECT_EQ(platform.Send(top, kWmSize), 77);
    EXPECT_EQ(platform.Send(top, kWmFontChange), 5);
    EXPECT_TRUE(log.empty());
  }
  {
    SCOPED_TRACE("WM_FONTCHANGE not handled: fonts reloaded, then the default");
    engine.handled.clear();
    log.clear();
    EXPECT_EQ(platform.Send(top, kWmFontChange), FakePlatform::kDefaultResult);
    EXPECT_EQ(log, (Log{"reloadFonts", "default 29 " + HandleName(top)}));
  }
}

TEST_F(HostWindowTest, ClosingDestroysTheEngineThenPostsQuitAndUnregistersWithTheLastWindow) {
  auto window = OpenWindow();
  const WindowHandle top = window->Handle();
  // Without this, closing destroys the window but posts no quit, as the next test checks.
  window->SetQuitWhenClosed(true);
  log.clear();

  // One call runs the entire chain: WM_CLOSE falls to the default procedure, which destroys the
  // window, and that sends WM_DESTROY and WM_NCDESTROY before Send returns.
  platform.Send(top, kWmClose);
  EXPECT_LT(IndexOf("destroyView"), IndexOf("postQuit 0"));
  EXPECT_FALSE(engine.controllerAlive);
  EXPECT_EQ(window->Handle(), nullptr);
  // After WM_DESTROY the object has forgotten its handle; WM_NCDESTROY is
  // still defaulted for the window it belongs to.
  EXPECT_TRUE(Contains("default NCDESTROY " + HandleName(top)));
  // The object still exists, so the class stays registered until it goes.
  EXPECT_TRUE(WindowClassRegistry::Instance().IsRegistered());
  // Counts objects rather than window handles: the handle is already null here, yet the object
  // still counts.
  EXPECT_EQ(Win32Window::LiveWindowCount(), 1);

  window.reset();
  // The engine was shut down when the window closed. Destroying the object afterwards must not
  // shut it down again.
  EXPECT_EQ(std::count(log.begin(), log.end(), "destroyView"), 1);
  EXPECT_TRUE(Contains("unregisterClass"));
}

TEST_F(HostWindowTest, WithoutQuitWhenClosedDestroyingPostsNoQuit) {
  auto window = OpenWindow();
  platform.Send(window->Handle(), kWmClose);
  EXPECT_FALSE(platform.quitPosted);
}

TEST_F(HostWindowTest, DestroyingTheObjectShutsTheEngineDownBeforeTheWindow) {
  auto window = OpenWindow();
  const WindowHandle top = window->Handle();
  log.clear();
  window.reset();
  EXPECT_LT(IndexOf("destroyView"), IndexOf("destroyWindow " + HandleName(top)));
  // Unregistering is refused while the window is being destroyed and
  // succeeds once it is gone.
  EXPECT_TRUE(Contains("unregisterClass"));
  EXPECT_FALSE(platform.classRegistered);
}

TEST_F(HostWindowTest, TwoWindowsShareTheClassUntilTheLastIsDestroyed) {
  auto first = std::make_unique<Win32Window>(platform, engine);
  auto second = std::make_unique<Win32Window>(platform, engine);
  ASSERT_TRUE(first->Open(L"a", Point{0, 0}, Size{10, 10}));
  ASSERT_TRUE(second->Open(L"b", Point{0, 0}, Size{10, 10}));
  // The 101 here is the icon resource id. It has nothing to do with the fake's window handle #101.
  EXPECT_EQ(std::count(log.begin(), log.end(), "registerClass icon=101"), 1);
  EXPECT_EQ(Win32Window::LiveWindowCount(), 2);
  first.reset();
  EXPECT_TRUE(WindowClassRegistry::Instance().IsRegistered());
  second.reset();
  EXPECT_FALSE(WindowClassRegistry::Instance().IsRegistered());
}

TEST_F(HostWindowTest, ReopeningTearsTheEarlierWindowDownFirst) {
  auto window = OpenWindow();
  const WindowHandle firstHandle = window->Handle();
  // Drops the entries of the first opening, so the "createEngine" found below is the one from the
  // second.
  log.clear();
  ASSERT_TRUE(window->Open(kWindowTitle, kWindowOrigin, kWindowSize));
  EXPECT_LT(IndexOf("destroyView"), IndexOf("destroyWindow " + HandleName(firstHandle)));
  EXPECT_LT(IndexOf("destroyWindow " + HandleName(firstHandle)), IndexOf("createEngine"));
  // The fake never hands out a number twice, so a different handle proves that a new window was
  // created.
  EXPECT_NE(window->Handle(), firstHandle);
}

// --- start-up order and exit codes ---------------------------------------

TEST_F(HostWindowTest, RunHostStartsInOrderAndExitsZeroAfterAClose) {
  platform.arguments = {"C:\\My Files\\a b.dvnproof", "second"};
  // A failed attach with a debugger present is the one combination that opens the debug console.
  // The next test covers the other three.
  platform.attachSucceeds = false;
  platform.debuggerPresent = true;
  platform.duringMessageLoop = [this] {
    engine.DrawFrame();
    // Handles are numbered upward and the map is sorted, so the first entry is the top-level
    // window, which is created before the view's.
    const WindowHandle top = platform.windows.begin()->first;
    platform.Send(top, kWmClose);
  };

  EXPECT_EQ(RunHost(platform, engine, kPlugins), 0);

  const Log expectedOrder = {"attachConsole", "openDebugConsole", "comInit",    "commandLine",
                             "createEngine",  "messageLoop",      "postQuit 0", "loopEnded",
                             "comUninit",     "unregisterClass"};
  std::ptrdiff_t previous = -1;
  for (const std::string& entry : expectedOrder) {
    const std::ptrdiff_t at = IndexOf(entry);
    EXPECT_GT(at, previous) << entry;
    previous = at;
  }
  ASSERT_TRUE(engine.settings.has_value());
  // The arguments reach the entry point in the same order and unchanged, including the path that
  // contains spaces.
  EXPECT_EQ(engine.settings->entryPointArguments, platform.arguments);
}

TEST_F(HostWindowTest, RunHostOpensNoConsoleWhenAttachedOrNotDebugged) {
  struct Case {
    bool attaches;
    bool debugger;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.attaches) + std::to_string(c.debugger));
    log.clear();
    platform.attachSucceeds = c.attaches;
    platform.debuggerPresent = c.debugger;
    platform.duringMessageLoop = [this] {
      platform.Send(platform.windows.rbegin()->first, kWmClose);
    };
    EXPECT_EQ(RunHost(platform, engine, kPlugins), 0);
    EXPECT_FALSE(Contains("openDebugConsole"));
  }
}

TEST_F(HostWindowTest, RunHostExitsOneWithoutShowingWhenTheWindowOrEngineCannotBeMade) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, FakeEngineLibrary&)> arrange;
    // True where a view controller came into being before the failure, so that its teardown has to
    // be checked. "view refused" is false although an engine was returned, because there is no
    // controller to destroy.
    bool engineCreated;
  };
  const Case cases[] = {
      {"window refused", [](FakePlatform& p, FakeEngineLibrary&) { p.createWindowFails = true; },
       false},
      {"engine refused", [](FakePlatform&, FakeEngineLibrary& e) { e.refuseEngine = true; }, false},
      {"view refused", [](FakePlatform&, FakeEngineLibrary& e) { e.refuseView = true; }, false},
      {"controller without engine",
       [](FakePlatform&, FakeEngineLibrary& e) { e.controllerWithoutEngine = true; }, true},
      {"view without window",
       [](FakePlatform&, FakeEngineLibrary& e) { e.viewWithoutWindow = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // New fakes for each case, since the failure switches would otherwise carry over. Handle
    // numbers also start again, which is why the top-level window is #101 in the check below.
    FakePlatform freshPlatform(log);
    FakeEngineLibrary freshEngine(log, freshPlatform);
    c.arrange(freshPlatform, freshEngine);
    freshPlatform.duringMessageLoop = [] { ADD_FAILURE() << "the message loop must not run"; };

    EXPECT_EQ(RunHost(freshPlatform, freshEngine, kPlugins), 1);

    // Matches on the beginning of the entry, so a show of any window is caught whatever its
    // handle.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                             [](const std::string& entry) { return entry.rfind("show", 0) == 0; }));
    EXPECT_FALSE(Contains("messageLoop"));
    // Plugins are registered only once the engine and the view window have both proved usable, so
    // none of these failures may reach the first one.
    EXPECT_FALSE(Contains("registrar first"));
    EXPECT_FALSE(freshEngine.controllerAlive);
    EXPECT_FALSE(freshPlatform.AnyRunnerWindowAlive());
    if (c.engineCreated) {
      EXPECT_LT(IndexOf("destroyView"), IndexOf("destroyWindow #101"));
    }
    EXPECT_EQ(Win32Window::LiveWindowCount(), 0);
    EXPECT_FALSE(WindowClassRegistry::Instance().IsRegistered());
  }
}

}  // namespace
}  // namespace sigilmark::host
