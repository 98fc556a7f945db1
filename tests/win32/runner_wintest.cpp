// SigilmarkFileViewer.exe end to end, against the stand-in engine: the
// arguments the application receives, the window's title, geometry and
// visibility, plug-in registration, exit codes, and the executable's
// resources. Runs under Wine (or Windows); the runner is expected in ..\bin
// beside this program's folder, or where SIGILMARK_RUNNER_DIR says.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/win32/standin/standin_record.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sigilmark::standin::ArgumentLine;
using sigilmark::standin::EnvironmentValue;

// Window() looks for this class name together with the child's process id, so neither another
// window of the runner nor a window of some other runner is picked up.
constexpr wchar_t kRunnerClass[] = L"SIGILMARK_FILE_VIEWER_WINDOW";
// The longest one WaitFor call may poll. WaitFor returns as soon as its condition holds, so the
// full time is spent only when the awaited state never comes.
constexpr auto kPatience = 20s;

// Cuts before the last separator of either kind and leaves no trailing one. A path with no
// separator comes back whole, because substr then receives npos as its length.
std::wstring Folder(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring ThisProgram() {
  std::wstring path(4096, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Without the variable, the path climbs two levels from this program: C:\out\tests\t.exe gives
// C:\out\tests, then C:\out, and the result is C:\out\bin.
std::wstring LayoutDir() {
  const std::wstring configured = EnvironmentValue(L"SIGILMARK_RUNNER_DIR");
  return configured.empty() ? Folder(Folder(ThisProgram())) + L"\\bin" : configured;
}

std::wstring RunnerPath() {
  return LayoutDir() + L"\\SigilmarkFileViewer.exe";
}

// Passes only when the entry is of the requested kind, so a folder that bears a library's file
// name does not count as that file.
bool Exists(const std::wstring& path, bool folder) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// Sets an environment variable for the runners started while it lives.
class ScopedEnvironment {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive this object. The
  // callers pass string literals.
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : _name(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  // Removes the variable and does not bring back a value it had before, so two live objects must
  // not share a name.
  ~ScopedEnvironment() { ::SetEnvironmentVariableW(_name, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const wchar_t* _name;
};

// The system DPI that processes started while it lives read at start-up
// (Wine takes it from this value).
class ScopedLogPixels {
 public:
  explicit ScopedLogPixels(DWORD dpi) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &_key, nullptr);
    // In and out: the buffer's capacity going into the query, the number of bytes stored coming
    // back.
    DWORD size = sizeof(_previous);
    // Tells an absent value from a stored one. The destructor must delete the value in the first
    // case and write the old number back in the second.
    _hadPrevious = ::RegQueryValueExW(_key, L"LogPixels", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&_previous), &size) == ERROR_SUCCESS;
    ::RegSetValueExW(_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                     sizeof(dpi));
  }
  ~ScopedLogPixels() {
    if (_hadPrevious) {
      ::RegSetValueExW(_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&_previous),
                       sizeof(_previous));
    } else {
      ::RegDeleteValueW(_key, L"LogPixels");
    }
    ::RegCloseKey(_key);
  }
  ScopedLogPixels(const ScopedLogPixels&) = delete;
  ScopedLogPixels& operator=(const ScopedLogPixels&) = delete;

 private:
  // Held open for the object's whole life, because the destructor restores or deletes the value
  // through the same handle.
  HKEY _key = nullptr;
  DWORD _previous = 0;
  bool _hadPrevious = false;
};

// One run of the runner, started in a scratch folder (not the layout folder,
// so the engine must find its data relative to the executable), with the
// stand-in's record in that folder.
class RunnerProcess {
 public:
  // `arguments` is appended raw to the quoted program path, so tests control
  // every UTF-16 unit of the command line.
  explicit RunnerProcess(const std::wstring& arguments) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process id separates test programs running at the same time, and the counter separates
    // the runs within this one, so no two runs share a folder or a record.
    static int runs = 0;
    _folder = std::wstring(temp) + L"sigilmark_runner_" + std::to_wstring(::GetCurrentProcessId()) +
              L"_" + std::to_wstring(++runs);
    ::CreateDirectoryW(_folder.c_str(), nullptr);
    _logPath = _folder + L"\\standin.log";
    // CreateProcessW below gives the child a copy of this environment, so the variable may vanish
    // when the constructor ends while the runner still sees it.
    ScopedEnvironment log(L"SIGILMARK_STANDIN_LOG", _logPath);

    // Must be a modifiable string: CreateProcessW may write into the command line buffer, which is
    // why data() is passed below and not c_str().
    std::wstring commandLine = L"\"" + RunnerPath() + L"\"" + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    _started = ::CreateProcessW(RunnerPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                0, nullptr, _folder.c_str(), &startup, &_process) != 0;
  }

  // The order matters. A runner still alive is ended and waited for first, since its working
  // folder and its open record could otherwise keep the deletions below from succeeding. The
  // handles exist only when the start succeeded.
  ~RunnerProcess() {
    if (_started) {
      if (::WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(_process.hProcess, 99);
        ::WaitForSingleObject(_process.hProcess, 5000);
      }
      ::CloseHandle(_process.hThread);
      ::CloseHandle(_process.hProcess);
    }
    ::DeleteFileW(_logPath.c_str());
    ::RemoveDirectoryW(_folder.c_str());
  }

  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  bool Started() const { return _started; }
  // A wait of zero milliseconds only asks for the state and returns at once. It needs a process
  // that was started.
  bool Running() const { return ::WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT; }

  // The stand-in engine's record so far, one entry per line.
  std::vector<std::string> Log() const {
    // Opened afresh on each call, so polling sees entries added since the last one. A record that
    // does not exist yet gives an empty list. Binary mode translates no line ends, so a carriage
    // return would stay part of its line.
    std::ifstream file(std::filesystem::path(_logPath), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Compares whole lines; LinesStartingWith is the one to use when only the beginning of an entry
  // is known.
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The runner's top-level window, hidden or not; null when there is none.
  HWND Window() const {
    // EnumWindows takes a plain function pointer, so the callback can capture nothing. This struct
    // carries the wanted process id in and the window out through the LPARAM.
    struct Search {
      DWORD processId;
      HWND found;
    } search{_process.dwProcessId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
          auto* state = reinterpret_cast<Search*>(context);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t className[64] = {};
          ::GetClassNameW(window, className, 64);
          if (owner == state->processId && std::wstring(className) == kRunnerClass) {
            state->found = window;
            // FALSE ends the enumeration at the first match. EnumWindows then reports failure, so
            // its result is not used and the answer is read from the struct.
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Polls `condition` until it holds or the patience runs out; `each` runs
  // on every poll (to watch for something that must never happen).
  static bool WaitFor(const std::function<bool()>& condition,
                      const std::function<void()>& each = nullptr) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      // Runs before the condition, so the observer also sees the state on the poll that ends the
      // wait.
      if (each) {
        each();
      }
      if (condition()) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits for the window to be shown after the first frame.
  HWND WaitUntilShown() const {
    HWND window = nullptr;
    // Looks the window up again on every poll, because right after the start the runner may not
    // have created it yet.
    WaitFor([&] {
      window = Window();
      return window != nullptr && ::IsWindowVisible(window);
    });
    return window;
  }

  // Closes the window as the user would and returns the exit code.
  DWORD CloseAndWait() const {
    // Posted and not sent, so this call does not block while the runner handles the message. With
    // no window to close, it only waits for the process.
    if (HWND window = Window()) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return WaitForExit();
  }

  DWORD WaitForExit() const {
    if (::WaitForSingleObject(_process.hProcess, 30000) != WAIT_OBJECT_0) {
      // Stands for a runner that has not ended within 30 seconds. The value is 259, so a
      // comparison with the expected 0 or 1 fails instead of hanging the tests.
      return STILL_ACTIVE;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(_process.hProcess, &code);
    return code;
  }

  // Lines of the record that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : Log()) {
      // With start position 0, rfind can match only at the beginning of the line, which makes this
      // a test for a prefix.
      if (line.rfind(prefix, 0) == 0) {
        matching.push_back(line);
      }
    }
    return matching;
  }

 private:
  std::wstring _folder;
  std::wstring _logPath;
  PROCESS_INFORMATION _process{};
  bool _started = false;
};

// --- the command line ----------------------------------------------------

struct ArgumentsCase {
  const char* name;
  // Begins with a blank unless empty, because it is appended directly after the closing quote of
  // the program path.
  std::wstring commandTail;
  std::vector<std::string> expected;
};

TEST(RunnerArguments, ReachTheApplicationInOrderAsUtf8) {
  // The expected UTF-8 text is split before "e-" because e is a hexadecimal digit and would
  // otherwise be read as part of the escape \x9F.
  const ArgumentsCase cases[] = {
      {"none", L"", {}},
      {"quoted path with a blank, then a word",
       L" \"C:\\My Files\\a b.dvnproof\" second",
       {"C:\\My Files\\a b.dvnproof", "second"}},
      {"non-ASCII, with a character outside the BMP",
       L" Gr\u00FC\u00DFe-\u043F\u0440\u043E-\u65E5\u672C-\U0001F600",
       {"Gr\xC3\xBC\xC3\x9F"
        "e-\xD0\xBF\xD1\x80\xD0\xBE-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80"}},
      {"an unpaired surrogate becomes the empty text", L" a\xD800z ok", {"", "ok"}},
      {"a lone low surrogate too", std::wstring(L" \xDC00 x"), {"", "x"}},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerProcess runner(c.commandTail);
    ASSERT_TRUE(runner.Started());
    ASSERT_NE(runner.WaitUntilShown(), nullptr);

    // For the quoted path case this becomes "argc 2", then the line for index 0 with the path and
    // the line for index 1 with "second". The program's own path is not counted.
    std::vector<std::string> expected = {"argc " + std::to_string(c.expected.size())};
    for (std::size_t index = 0; index < c.expected.size(); ++index) {
      expected.push_back(ArgumentLine(static_cast<int>(index), c.expected[index]));
    }
    // The short prefix takes in the count and the argument lines together, so the comparison also
    // fails on an extra, missing or reordered argument.
    std::vector<std::string> received = runner.LinesStartingWith("arg");
    EXPECT_EQ(received, expected);
    EXPECT_EQ(runner.CloseAndWait(), 0u);
  }
}

// --- the window ------------------------------------------------------------

struct DpiCase {
  DWORD dpi;
  RECT expected;
};

TEST(RunnerWindow, OpensTitledAtTheOriginAndSizeScaledToTheDpi) {
  // The unscaled frame is 1100 by 760 at (10, 10). At 120 dpi the factor is 1.25: the size becomes
  // 1375 by 950, and the origin 12.5 is cut to 12. At 144 dpi the factor is 1.5, which gives 1650
  // by 1140 at 15.
  const DpiCase cases[] = {
      {96, RECT{10, 10, 10 + 1100, 10 + 760}},
      {120, RECT{12, 12, 12 + 1375, 12 + 950}},
      {144, RECT{15, 15, 15 + 1650, 15 + 1140}},
  };
  for (const DpiCase& c : cases) {
    SCOPED_TRACE(c.dpi);
    // Declared before the runner, so the value is in place when the process starts, and the runner
    // is gone before the old value returns.
    ScopedLogPixels logPixels(c.dpi);
    RunnerProcess runner(L"");
    ASSERT_TRUE(runner.Started());
    const HWND window = runner.WaitUntilShown();
    ASSERT_NE(window, nullptr);

    wchar_t title[128] = {};
    ::GetWindowTextW(window, title, 128);
    EXPECT_EQ(std::wstring(title), L"SigilmarkFile Viewer");

    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, c.expected.left);
    EXPECT_EQ(outer.top, c.expected.top);
    EXPECT_EQ(outer.right - outer.left, c.expected.right - c.expected.left);
    EXPECT_EQ(outer.bottom - outer.top, c.expected.bottom - c.expected.top);
    EXPECT_TRUE(runner.Logged("dpi " + std::to_string(c.dpi)));

    // The engine's view fills the client area and was created at its size.
    RECT client{};
    ::GetClientRect(window, &client);
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height. They
    // are smaller than the outer size checked above by the window's frame and title bar.
    EXPECT_TRUE(runner.Logged("view-create " + std::to_string(client.right) + "x" +
                              std::to_string(client.bottom)));
    const HWND view = ::GetWindow(window, GW_CHILD);
    ASSERT_NE(view, nullptr);
    RECT viewRect{};
    ::GetClientRect(view, &viewRect);
    EXPECT_EQ(viewRect.right, client.right);
    EXPECT_EQ(viewRect.bottom, client.bottom);

    EXPECT_EQ(runner.CloseAndWait(), 0u);
  }
}

TEST(RunnerWindow, StaysHiddenUntilTheEngineReportsItsFirstFrame) {
  // Far longer than the 20 ms between polls, so the stage in which the window exists but must stay
  // hidden is sampled many times.
  ScopedEnvironment delay(L"SIGILMARK_STANDIN_FIRST_FRAME_DELAY_MS", L"1500");
  RunnerProcess runner(L"");
  ASSERT_TRUE(runner.Started());

  bool shownEarly = false;
  // Keeps the test from passing for nothing: it proves that a poll really met a hidden window
  // after the drawing and before the showing.
  bool sawHiddenWindowAfterDrawing = false;
  ASSERT_TRUE(RunnerProcess::WaitFor([&] { return runner.Logged("frame-reported"); },
                                     [&] {
                                       const HWND window = runner.Window();
                                       if (window == nullptr) {
                                         return;
                                       }
                                       // Visibility first, the record second: the report is written
                                       // before the window is shown, so a window seen visible with
                                       // no report yet was shown too early.
                                       const bool visible = ::IsWindowVisible(window) != 0;
                                       // One snapshot serves both checks below, so they judge the
                                       // same moment and the file is read once per poll.
                                       const std::vector<std::string> log = runner.Log();
                                       const auto logged = [&](const char* line) {
                                         return std::find(log.begin(), log.end(), line) !=
                                                log.end();
                                       };
                                       if (visible && !logged("frame-reported")) {
                                         shownEarly = true;
                                       }
                                       if (!visible && logged("first-frame-drawn")) {
                                         sawHiddenWindowAfterDrawing = true;
                                       }
                                     }));
  EXPECT_FALSE(shownEarly);
  EXPECT_TRUE(sawHiddenWindowAfterDrawing);
  EXPECT_NE(runner.WaitUntilShown(), nullptr);
  EXPECT_EQ(runner.CloseAndWait(), 0u);
}

TEST(RunnerWindow, KeepsTheViewOverTheClientAreaAndPassesFontChangesOn) {
  RunnerProcess runner(L"");
  ASSERT_TRUE(runner.Started());
  const HWND window = runner.WaitUntilShown();
  ASSERT_NE(window, nullptr);

  // Resized from outside, as a user dragging the frame would: WM_SIZE must
  // stretch the view over the new client area.
  ASSERT_TRUE(::SetWindowPos(window, nullptr, 20, 20, 900, 600, SWP_NOZORDER | SWP_NOACTIVATE));
  RECT client{};
  ::GetClientRect(window, &client);
  const HWND view = ::GetWindow(window, GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT viewRect{};
  // The runner lays out its view in another process, so the size is polled. The last reading stays
  // in viewRect, and the two checks below print real numbers if the wait runs out.
  EXPECT_TRUE(RunnerProcess::WaitFor([&] {
    ::GetClientRect(view, &viewRect);
    return viewRect.right == client.right && viewRect.bottom == client.bottom;
  }));
  EXPECT_EQ(viewRect.right, client.right);
  EXPECT_EQ(viewRect.bottom, client.bottom);

  // As after a font was installed: the stand-in does not handle the message,
  // so the runner asks it to reload the fonts.
  ::SendMessageW(window, WM_FONTCHANGE, 0, 0);
  // No polling is needed: SendMessageW returns only after the runner's window procedure has dealt
  // with the message.
  EXPECT_TRUE(runner.Logged("fonts-reloaded"));

  EXPECT_EQ(runner.CloseAndWait(), 0u);
  // Read after the process has ended, when the record can no longer grow, so the last entry really
  // is the final step.
  EXPECT_EQ(runner.Log().back(), "view-destroy");
}

struct RefusalCase {
  const wchar_t* what;
  const char* logged;
  // A prefix belonging to the next stage of the start-up: a refused engine must not lead to a
  // view, and a refused view must not lead to plug-in registration.
  const char* neverLogged;
};

TEST(RunnerWindow, ExitsOneWithoutEverShowingAWindowWhenTheEngineRefuses) {
  const RefusalCase cases[] = {
      {L"engine", "engine-refused as asked", "view-create"},
      {L"view", "view-refused as asked", "registrar"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.logged));
    ScopedEnvironment fail(L"SIGILMARK_STANDIN_FAIL", c.what);
    RunnerProcess runner(L" C:\\some.dvnproof");
    ASSERT_TRUE(runner.Started());
    bool shown = false;
    EXPECT_TRUE(RunnerProcess::WaitFor([&] { return !runner.Running(); },
                                       [&] {
                                         const HWND window = runner.Window();
                                         // Once true it stays true, so a window that flashes up
                                         // and is hidden again before the exit still fails the
                                         // test, provided a poll saw it.
                                         shown = shown || (window && ::IsWindowVisible(window));
                                       }));
    EXPECT_EQ(runner.WaitForExit(), 1u);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(runner.Logged(c.logged));
    EXPECT_TRUE(runner.LinesStartingWith(c.neverLogged).empty());
    EXPECT_FALSE(runner.Logged("frame-reported"));
  }
}

// --- plug-ins ------------------------------------------------------------

TEST(RunnerPlugins, AllNineRegisterInOrderEachWithItsOwnRegistrar) {
  RunnerProcess runner(L"");
  ASSERT_TRUE(runner.Started());
  ASSERT_NE(runner.WaitUntilShown(), nullptr);
  // The runner is closed before its record is read, so a registration that came late would be in
  // it too.
  EXPECT_EQ(runner.CloseAndWait(), 0u);

  const char* const names[] = {"app_links",        "file_dialogs", "secure_storage",
                               "geolocation",      "printing",     "sharing",
                               "sqlite_libraries", "url_launcher", "video_player"};
  // Each name adds two lines, such as "registrar app_links" and "registered app_links by
  // app_links_plugin", so a plug-in must finish registering before the next one gets its
  // registrar.
  std::vector<std::string> expected;
  for (const char* name : names) {
    expected.push_back(std::string("registrar ") + name);
    expected.push_back(std::string("registered ") + name + " by " + name + "_plugin");
  }
  std::vector<std::string> registrations;
  for (const std::string& line : runner.Log()) {
    // Both kinds are filtered in one pass to keep their order relative to each other, which two
    // separate prefix searches would lose.
    if (line.rfind("registrar ", 0) == 0 || line.rfind("registered ", 0) == 0) {
      registrations.push_back(line);
    }
  }
  EXPECT_EQ(registrations, expected);
}

// --- what the engine is given ------------------------------------------------

TEST(RunnerEngine, GetsTheDataFolderPathsAndTheDefaultEntry) {
  RunnerProcess runner(L"");
  ASSERT_TRUE(runner.Started());
  ASSERT_NE(runner.WaitUntilShown(), nullptr);
  EXPECT_EQ(runner.CloseAndWait(), 0u);
  for (const char* line : {"assets data\\app_assets", "icu-data data\\icudtl.dat",
                           "application data\\app.so", "entry (default)"}) {
    EXPECT_TRUE(runner.Logged(line)) << line;
  }
  // The manifest makes the process DPI-aware per monitor (Wine reports
  // version 2 as plain per-monitor awareness).
  const std::vector<std::string> awareness = runner.LinesStartingWith("dpi-awareness");
  // Must stop the test on failure, because the next check reads the first element.
  ASSERT_EQ(awareness.size(), 1u);
  EXPECT_TRUE(awareness[0] == "dpi-awareness per-monitor-v2" ||
              awareness[0] == "dpi-awareness per-monitor")
      << awareness[0];
}

// --- the delivered layout and the executable's resources -------------------

TEST(RunnerLayout, HoldsTheExecutableTheLibrariesAndTheDataFolder) {
  const std::wstring dir = LayoutDir();
  for (const wchar_t* file :
       {L"SigilmarkFileViewer.exe", L"sigilmark_engine.dll", L"app_links_plugin.dll",
        L"file_dialogs_plugin.dll", L"secure_storage_plugin.dll", L"geolocation_plugin.dll",
        L"printing_plugin.dll", L"sharing_plugin.dll", L"sqlite_libraries_plugin.dll",
        L"url_launcher_plugin.dll", L"video_player_plugin.dll", L"data\\icudtl.dat",
        L"data\\app.so"}) {
    // The message narrows the name one character at a time, which loses nothing since the names
    // listed are plain ASCII.
    EXPECT_TRUE(Exists(dir + L"\\" + file, false)) << std::string(file, file + std::wcslen(file));
  }
  EXPECT_TRUE(Exists(dir + L"\\data\\app_assets", true));
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  // The block's key is language and code page in hexadecimal: 0409 and 04e4, which is 1252. It
  // must agree with the translation pair that the VersionBlock test checks.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
    // An absent and an empty string both end here, so comparing with this marker is enough to show
    // that a field is filled in.
    return L"(missing)";
  }
  // The value found points into the block, so the text is copied out, up to its terminating null.
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(RunnerResources, VersionBlock) {
  const std::wstring exe = RunnerPath();
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 1 and 0 here, 10 and 24 in the next,
  // together 1.0.10.24. The text form further down writes the same version as 1.0.10+24.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (10u << 16) | 24u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, (10u << 16) | 24u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->codePage, 1252);

  EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.0.10+24");
  EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.0.10+24");
  EXPECT_EQ(VersionString(block, L"ProductName"), L"SigilmarkFile Viewer");
  EXPECT_EQ(VersionString(block, L"FileDescription"), L"SigilmarkFile Viewer");
  EXPECT_EQ(VersionString(block, L"InternalName"), L"SigilmarkFileViewer");
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"SigilmarkFileViewer.exe");
  EXPECT_NE(VersionString(block, L"CompanyName"), L"(missing)");
  EXPECT_NE(VersionString(block, L"LegalCopyright"), L"(missing)");
}

// The executable, mapped for reading its resources only.
class ResourceModule {
 public:
  ResourceModule()
      : _module(::LoadLibraryExW(RunnerPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceModule() {
    if (_module != nullptr) {
      ::FreeLibrary(_module);
    }
  }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  // The bytes of resource `id` of `type`; empty when there is none.
  std::string Bytes(const wchar_t* type, WORD id) const {
    // A failed load shows up as empty bytes, so the tests report it through their own size and
    // emptiness checks.
    if (_module == nullptr) {
      return {};
    }
    HRSRC found = ::FindResourceW(_module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
      return {};
    }
    const DWORD size = ::SizeofResource(_module, found);
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(_module, found)));
    // Copied, because the locked bytes belong to the mapped module and go away with it.
    return data == nullptr ? std::string() : std::string(data, size);
  }

 private:
  HMODULE _module;
};

#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// Packed to 2 bytes this takes 14 bytes, as stored in the resource; default alignment would pad it
// to 16 and shift every entry after the first. A group of six icons is 6 + 6 * 14 = 90 bytes.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colourCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(RunnerResources, IconGroup101HasEverySizeAt32BitsPerPixel) {
  ResourceModule module;
  // The W macro yields a wide pointer whether or not UNICODE is defined, which is the type Bytes
  // takes.
  const std::string group = module.Bytes(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, 101);
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  IconGroupHeader header;
  std::memcpy(&header, group.data(), sizeof(header));
  EXPECT_EQ(header.type, 1);
  // Besides checking the layout, the exact size keeps every copy in the loop below inside the
  // string, whatever count the header claims.
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + header.count * sizeof(IconGroupEntry));

  std::vector<int> sizes;
  for (WORD index = 0; index < header.count; ++index) {
    IconGroupEntry entry;
    std::memcpy(&entry, group.data() + sizeof(header) + index * sizeof(entry), sizeof(entry));
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bitCount, 32);
    // The group holds only descriptions. The image is a resource of its own, found by the id in
    // the entry, and it must exist as well.
    EXPECT_FALSE(module.Bytes(MAKEINTRESOURCEW(3) /* RT_ICON */, entry.id).empty());
    // A byte cannot hold 256, so the icon format writes 0 for that size.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
  }
  // Sorted so that the order within the group does not matter, while a missing, extra or repeated
  // size still fails.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(RunnerResources, ManifestAsksForInvokerRightsPerMonitorV2AndWindows10) {
  ResourceModule module;
  const std::string manifest = module.Bytes(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, 1);
  ASSERT_FALSE(manifest.empty());
  for (const char* fragment :
       {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2</dpiAwareness>",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    // Searched as exact text and not parsed as XML, so a change of quotes or spacing in the
    // manifest fails here even when its meaning is the same.
    EXPECT_NE(manifest.find(fragment), std::string::npos) << fragment;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Window geometry is read in physical pixels whatever the system DPI.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
