// A small JSON writer for the verifier's output.
//
// Output is always valid UTF-8 and valid JSON, whatever bytes the texts hold:
// a byte sequence that is not well-formed UTF-8 is written as U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation).
// Keys and members are written in the order they are added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sigilmark::cli {

// `text` with every ill-formed UTF-8 subpart replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// Builds one compact JSON value. Calls must nest properly: beginObject/
// endObject and beginArray/endArray pair up, and inside an object every value
// is preceded by key().
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(bool flag);
  // A finite number in its shortest form, rounded to thousandths; null when
  // not finite.
  JsonWriter& value(double number);
  JsonWriter& value(const std::optional<std::string>& text);
  JsonWriter& null();

  const std::string& text() const { return _out; }

 private:
  void _beforeValue();

  std::string _out;
  // One entry per open container: true once it holds a member.
  std::vector<bool> _hasMembers;
  bool _afterKey = false;
};

}  // namespace sigilmark::cli
