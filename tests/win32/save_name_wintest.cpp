// The save-name rule (viewer/save_name.h) on the Windows file system. A name
// that safeSaveName returns is meant to be taken by Windows as it is: for each
// hostile suggested name, the cleaned name is created with CreateFileW in a
// fresh folder, and must give a regular file (not a device such as CON or
// NUL) that holds the bytes written to it and that the folder lists under
// exactly that name (not with a final blank or dot dropped, not refused).
// Runs under Wine (or Windows); a second table shows that the same check
// fails for raw names that Wine, like Windows, turns into a device or alters.
// Wine needs a UTF-8 locale for the names beyond ASCII (scripts/test-windows.sh
// sets one). Wine does not limit a path to MAX_PATH; on Windows the long names
// need long paths enabled.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/save_name.h"

namespace {

using sigilmark::viewer::kMaxSaveNameBytes;
using sigilmark::viewer::safeSaveName;

constexpr std::string_view kFallback = "derravon_media.png";
constexpr std::string_view kContent = "proof";

// `utf8` as UTF-16, or nothing when it is not well-formed UTF-8.
std::wstring Utf16(std::string_view utf8, bool& valid) {
  valid = true;
  if (utf8.empty()) {
    return {};
  }
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) {
    valid = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), length);
  return wide;
}

// A folder of its own under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    _path = std::wstring(temp) + L"sigilmark-save-name-" +
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    _made = ::CreateDirectoryW(_path.c_str(), nullptr) != 0;
  }
  ~ScratchFolder() {
    for (const auto& [name, size] : List()) {
      ::DeleteFileW((_path + L"\\" + name).c_str());
    }
    ::RemoveDirectoryW(_path.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return _made; }
  const std::wstring& path() const { return _path; }

  // Every entry but "." and "..", with its size, as FindFirstFileW lists them.
  std::vector<std::pair<std::wstring, ULONGLONG>> List() const {
    std::vector<std::pair<std::wstring, ULONGLONG>> entries;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((_path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return entries;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") {
        entries.emplace_back(name, (ULONGLONG{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

 private:
  std::wstring _path;
  bool _made = false;
};

// Creates `name` in an empty folder as a save would (CREATE_NEW, so nothing is
// replaced), writes a few bytes through the handle, and says what came of it.
// Empty when all is as promised, else what went wrong.
std::string CreateAsNamed(const std::wstring& name) {
  ScratchFolder folder;
  if (!folder.made()) {
    return "no scratch folder";
  }
  const std::wstring path = folder.path() + L"\\" + name;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "CreateFileW failed with error " + std::to_string(::GetLastError());
  }
  const DWORD type = ::GetFileType(file);
  DWORD written = 0;
  const bool wrote = ::WriteFile(file, kContent.data(), static_cast<DWORD>(kContent.size()),
                                 &written, nullptr) != 0 &&
                     written == kContent.size();
  ::CloseHandle(file);
  if (type != FILE_TYPE_DISK) {
    return "opened a device (file type " + std::to_string(type) + ")";
  }
  if (!wrote) {
    return "the bytes were not written";
  }
  const auto entries = folder.List();
  if (entries.size() != 1) {
    return "the folder lists " + std::to_string(entries.size()) + " entries";
  }
  if (entries[0].first != name) {
    return "the folder lists the file under another name";
  }
  if (entries[0].second != kContent.size()) {
    return "the file holds " + std::to_string(entries[0].second) + " bytes";
  }
  return {};
}

struct Row {
  const char* name;
  std::string offered;
};

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

TEST(SaveNameOnWindows, EveryCleanedNameIsCreatedAsARegularFileOfThatName) {
  // A name that fills the byte limit up to a blank, and goes on.
  const std::string toTheLimit(kMaxSaveNameBytes - 2, 'a');
  const Row rows[] = {
      {"plain", "pier.png"},
      {"a wildcard", "*.jpg"},
      {"every refused character", "a*b?c\"d<e>f|g:h.png"},
      {"a stream", "pier.png::$DATA"},
      {"a folder climbed out of", "..\\..\\Windows\\win.ini"},
      {"a share", "\\\\server\\share\\pier.png"},
      {"a drive-relative name", "C:pier.png"},
      {"CON", "CON"},
      {"PRN", "prn"},
      {"AUX", "Aux"},
      {"NUL", "NUL"},
      {"NUL with an extension", "nul.txt"},
      {"NUL with two extensions", "NuL.tar.gz"},
      {"COM1", "COM1"},
      {"COM9 with an extension", "com9.log"},
      {"LPT1", "LPT1"},
      {"LPT9 with an extension", "lpt9.txt"},
      {"COM0", "COM0"},
      {"LPT0 with an extension", "LPT0.txt"},
      {"COM with a superscript digit", "COM\u00B9"},
      {"LPT with a superscript digit", "lpt\u00B3.png"},
      {"the console's input", "CONIN$"},
      {"the console's output", "conout$.txt"},
      {"a device name with a blank before its extension", "CON .txt"},
      {"a device name with blanks and dots", "nul . .txt"},
      {"a device name with a colon", "AUX:"},
      {"a device name after a folder", "media/LPT2.jpg"},
      {"a trailing dot", "pier.png."},
      {"a trailing blank", "pier.png "},
      {"trailing dots and blanks", "pier.png. . ."},
      {"a trailing ideographic space", "pier.png\u3000"},
      {"leading dots", "...pier.png"},
      {"dots only", "..."},
      {"a blank and dots", " . "},
      {"empty", ""},
      {"control characters",
       "pi\x01"
       "er\t\x7F.png"},
      {"line breaks", "pier\r\n\u2028.png"},
      {"a right-to-left override", "pier\u202Egnp.exe"},
      {"isolates and marks", "\u2066pier\u2069\u200F.png"},
      {"invisible characters", "pi\u200Ber\uFEFF\u00AD.png"},
      {"a tag character", "pier\U000E0041.png"},
      {"bytes that are not UTF-8", std::string("pi\xC0\xFF"
                                               "er.png")},
      {"a lone surrogate encoded", std::string("pi\xED\xA0\x80"
                                               "er.png")},
      {"Hebrew letters", "\u05D7\u05D5\u05E3.png"},
      {"Arabic letters", "\u0635\u0648\u0631\u0629.jpg"},
      {"Chinese", "\u7167\u7247.jpg"},
      {"emoji outside the basic plane", Repeat("\U0001F4F7", 80) + ".mp4"},
      {"a long name", std::string(400, 'a')},
      {"a long name of two-byte characters", Repeat("\u00E9", 300) + ".mp4"},
      {"a long name of three-byte characters", Repeat("\u7167", 200) + ".jpg"},
      {"a cut that ends in a blank", toTheLimit + "b " + std::string(20, 'c')},
      {"a cut that ends in blanks", toTheLimit.substr(2) + "b   " + std::string(20, 'c')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string cleaned = safeSaveName(row.offered, kFallback);
    bool valid = false;
    const std::wstring name = Utf16(cleaned, valid);
    ASSERT_TRUE(valid) << "not UTF-8";
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(CreateAsNamed(name), "");
  }
}

// Without the rule, the same check fails: these names are what Windows turns
// into a device or changes, and Wine does the same. (COM0, LPT0 and the
// superscript-digit forms, which Windows documents as reserved too, are
// plain files under Wine, so they are not here.)
TEST(SaveNameOnWindows, TheCheckSeesWhatWindowsDoesToARawName) {
  const Row rows[] = {
      {"CON", "CON"},
      {"NUL with an extension", "nul.txt"},
      {"AUX with two extensions", "aux.tar.gz"},
      {"PRN with an extension", "prn.txt"},
      {"COM1", "COM1"},
      {"COM9", "com9"},
      {"LPT1", "lpt1.txt"},
      {"the console's input", "CONIN$"},
      {"the console's output with an extension", "conout$.txt"},
      {"a device name with a blank before its extension", "CON .txt"},
      {"a trailing dot", "pier.png."},
      {"a trailing blank", "pier.png "},
      {"a wildcard", "*.jpg"},
      {"a question mark", "pier?.png"},
      {"over the length of a name", std::string(kMaxSaveNameBytes + 1, 'a')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool valid = false;
    const std::wstring name = Utf16(row.offered, valid);
    ASSERT_TRUE(valid);
    EXPECT_NE(CreateAsNamed(name), "");
  }
}

}  // namespace
