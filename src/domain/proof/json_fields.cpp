/*
 * Reads typed members out of a JSON object, turning absence into an empty optional or an error.
 * The optional readers look the member up through memberOf, which treats a missing key and null
 * alike, and then check its type. The required readers build on them and throw where they return
 * nothing, so both kinds share the same conversions and type errors.
 */
#include "domain/proof/json_fields.h"

#include <cmath>

#include "core/errors.h"

namespace sigilmark::proof {
namespace {

std::string quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

// The member `key`, or nullptr when it is missing or null.
const Json* memberOf(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw TypeError("Expected a JSON object holding " + quoted(key) + ", got " +
                    object.type_name() + ".");
  }
  const auto& members = object.get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  if (it == members.end() || it->second.is_null()) {
    return nullptr;
  }
  return &it->second;
}

[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& value) {
  throw TypeError("Expected " + std::string(expected) + " for " + quoted(key) + ", got " +
                  value.type_name() + ".");
}

[[noreturn]] void missing(std::string_view key) {
  throw TypeError("Missing required value " + quoted(key) + ".");
}

}  // namespace

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
  const Json* value = memberOf(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  switch (value->type()) {
    case Json::value_t::number_integer:
      return value->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto unsignedValue = value->get<std::uint64_t>();
      // readJson stores whole numbers as signed or as double, but a Json built elsewhere can hold
      // an unsigned one. Anything above INT64_MAX would turn negative in the cast below.
      if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
        throw TypeError("The number for " + quoted(key) + " is out of range.");
      }
      return static_cast<std::int64_t>(unsignedValue);
    }
    case Json::value_t::number_float: {
      // Dropping the fraction toward zero; the bounds are exact powers of two,
      // so every truncated value inside them converts without overflow.
      const double truncated = std::trunc(value->get<double>());
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. -2^63 fits and 2^63 does not; -2.9 has become -2 by here.
      if (!(truncated >= -0x1p63 && truncated < 0x1p63)) {
        throw TypeError("The number for " + quoted(key) + " is out of range.");
      }
      return static_cast<std::int64_t>(truncated);
    }
    default:
      wrongType(key, "a number", *value);
  }
}

std::int64_t requiredInt(const Json& object, std::string_view key) {
  // Tests presence, not the number, so a stored 0 is returned as a value.
  if (auto value = optionalInt(object, key)) {
    return *value;
  }
  missing(key);
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = memberOf(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    wrongType(key, "a text", *value);
  }
  // Copies the text, so the result does not depend on the lifetime of `object`.
  return value->get_ref<const std::string&>();
}

std::string requiredText(const Json& object, std::string_view key) {
  if (auto value = optionalText(object, key)) {
    return std::move(*value);
  }
  missing(key);
}

}  // namespace sigilmark::proof
