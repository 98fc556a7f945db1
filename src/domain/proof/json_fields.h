// Typed member readers for JSON records, shared by the proof record and the
// container records.
//
// A missing key and a JSON null both count as absent. Numbers are read as
// integers: an integer as is, a floating-point value with its fraction dropped
// toward zero. A value of the wrong JSON type, a double outside the int64
// range, NaN or an infinity is a TypeError naming the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/proof/json_reader.h"

namespace sigilmark::proof {

// The member `key` of `object` as an integer, or none when absent or null.
// Throws TypeError when `object` is not an object or the member is not a number.
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);

// As optionalInt, but an absent or null member is a TypeError.
std::int64_t requiredInt(const Json& object, std::string_view key);

// The member `key` of `object` as a text, or none when absent or null.
// Throws TypeError when `object` is not an object or the member is not a string.
std::optional<std::string> optionalText(const Json& object, std::string_view key);

// As optionalText, but an absent or null member is a TypeError.
std::string requiredText(const Json& object, std::string_view key);

}  // namespace sigilmark::proof
