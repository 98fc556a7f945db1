// Text from outside the program, made safe to show in the window.
//
// File names, a package's title, description and download name, signer labels
// and the sentences that quote them come from whoever sent the package. Before
// a widget shows one, displayText decides what each character becomes, so
// that no text can pose as another:
//   - the explicit bidirectional controls (U+061C, U+200E, U+200F,
//     U+202A..U+202E, U+2066..U+2069) and the other invisible format
//     characters (U+00AD, U+180E, U+200B, U+2060..U+2064, U+206A..U+206F,
//     U+FEFF, U+FFF9..U+FFFB, U+1BCA0..U+1BCA3, U+1D173..U+1D17A,
//     U+E0000..U+E007F) become \uXXXX (\UXXXXXXXX above U+FFFF), upper-case hex.
//     Isolating them would not do: an override still reverses the text inside
//     its isolate;
//   - C0 controls and DEL become \n, \r, \t or \xNN; C1 controls and the line
//     and paragraph separators (U+2028, U+2029) become \uXXXX;
//   - a byte that is not part of well-formed UTF-8 becomes \xNN, one per byte;
//   - in a paragraph (TextShape::paragraph) a line feed, or a carriage return
//     followed by one, stays a line break; everywhere else a line break is
//     escaped, so a name is always one line.
// Letters of every script, right-to-left ones included, and the joiners
// U+200C and U+200D (which shape Persian words and emoji) are kept, so
// ordinary text reads exactly as written. The escapes follow the
// verifier's terminal output.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark::viewer {

enum class TextShape {
  line,       // a name, a title, a sentence: one line (wrapped by the widget)
  paragraph,  // a description: the sender's line breaks are kept
};

// `text` (UTF-8, possibly malformed) as it may be shown.
std::string displayText(std::string_view text, TextShape shape = TextShape::line);

// True for the characters displayText escapes in every shape.
bool isHiddenCharacter(char32_t codePoint) noexcept;

// The blank-field rule: true when `text` holds nothing but characters of the
// text module's white-space set (an empty text included). UTF-16, so a
// widget's text is judged where it lies, without a copy.
bool isBlankField(std::u16string_view text) noexcept;

}  // namespace sigilmark::viewer
