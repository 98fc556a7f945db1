#include "viewer/display_text.h"

#include <algorithm>

#include "core/text.h"
#include "viewer/escaped_text.h"

namespace sigilmark::viewer {

bool isHiddenCharacter(char32_t c) noexcept {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;  // C0, DEL, C1
  }
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x061C:  // Arabic letter mark
    case 0x180E:  // Mongolian vowel separator
    case 0x200B:  // zero width space
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0xFEFF:  // zero width no-break space
      return true;
    default:
      break;
  }
  return (c >= 0x2028 && c <= 0x202E) ||    // separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x2064) ||    // word joiner, invisible operators
         (c >= 0x2066 && c <= 0x206F) ||    // isolates, deprecated format controls
         (c >= 0xFFF9 && c <= 0xFFFB) ||    // interlinear annotation
         (c >= 0x1BCA0 && c <= 0x1BCA3) ||  // shorthand format controls
         (c >= 0x1D173 && c <= 0x1D17A) ||  // musical format controls
         (c >= 0xE0000 && c <= 0xE007F);    // tags
}

std::string displayText(std::string_view text, TextShape shape) {
  return escapeText(text, EscapePolicy{.hidden = isHiddenCharacter,
                                       .upperCaseHex = true,
                                       .keepLineBreaks = shape == TextShape::paragraph});
}

bool isBlankField(std::u16string_view text) noexcept {
  // Every member of the white-space set lies in the Basic Multilingual Plane,
  // so a code unit is judged alone; a surrogate is never blank.
  return std::all_of(text.begin(), text.end(),
                     [](char16_t unit) { return text::isTrimmedSpace(unit); });
}

}  // namespace sigilmark::viewer
