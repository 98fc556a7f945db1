#include "host/win32/command_line.h"

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cwchar>
#include <limits>

namespace sigilmark::host {

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) {
    return {};
  }
  std::vector<std::string> result;
  for (int index = 1; index < count; ++index) {
    result.push_back(Utf16ToUtf8(arguments[index]));
  }
  ::LocalFree(arguments);
  return result;
}

std::string Utf16ToUtf8(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the conversion
  // instead of becoming U+FFFD.
  const int measured =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  // The measurement counts the terminator; 1 is the empty text.
  if (measured <= 1) {
    return {};
  }
  const int length = measured - 1;
  // The input is measured again without its terminator so that the buffer
  // holds exactly the text's bytes.
  const std::size_t units = std::wcslen(text);
  if (units > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  std::string converted(static_cast<std::size_t>(length), '\0');
  const int written =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(units),
                            converted.data(), length, nullptr, nullptr);
  if (written != length) {
    return {};
  }
  return converted;
}

}  // namespace sigilmark::host
