#include "domain/export/unlock_key_note.h"

#include "core/text.h"

namespace sigilmark::package {

std::string extractUnlockKey(std::string_view text) {
  return text::trim(text);
}

std::optional<std::string> readSiblingUnlockKey(const std::string& packagePath) {
  (void)packagePath;
  return std::nullopt;
}

}  // namespace sigilmark::package
