// What the stand-in engine and the tests that read its record share: the
// environment variables that steer it, and the form of an argument's line.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace sigilmark::standin {

// The value of the environment variable `name`; empty when it is not set.
inline std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

// Two lower-case hex digits a byte.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[value >> 4]);
    hex.push_back(kDigits[value & 0x0F]);
  }
  return hex;
}

// The record's line for the engine's argument `index`: its byte count and the
// hex of its UTF-8, so that any byte survives the log file.
inline std::string ArgumentLine(int index, std::string_view utf8) {
  return "arg " + std::to_string(index) + " " + std::to_string(utf8.size()) + ":" + Hex(utf8);
}

}  // namespace sigilmark::standin
