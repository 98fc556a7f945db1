#include "domain/proof/json_fields.h"

#include "core/errors.h"

namespace sigilmark::proof {

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
  (void)object;
  (void)key;
  throw TypeError("not available yet");
}

std::int64_t requiredInt(const Json& object, std::string_view key) {
  return *optionalInt(object, key);
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  (void)object;
  (void)key;
  throw TypeError("not available yet");
}

std::string requiredText(const Json& object, std::string_view key) {
  return *optionalText(object, key);
}

}  // namespace sigilmark::proof
