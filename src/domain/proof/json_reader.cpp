/*
 * Parses a JSON text strictly into a Json tree. readJson first checks the encoding of the whole
 * text, then a Reader walks it once with a small state machine: each turn skips blanks, acts on
 * what is expected next and sets the following expectation. Values are built directly in their
 * final place in the tree, while a stack of pointers records which containers are still open. Any
 * departure from the grammar throws FormatError, so a caller gets a complete tree or none.
 */
#include "domain/proof/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::proof {
namespace {

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool isJsonSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHighSurrogate(char32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What the reader expects at its current position. The nesting lives in an
// explicit stack rather than the call stack, so depth costs heap, not stack.
enum class Expect : std::uint8_t {
  value,              // any value
  firstValueOrClose,  // just after "["
  firstKeyOrClose,    // just after "{"
  key,                // after "," inside an object
  commaOrClose,       // after a complete value
};

// Serves a single read: the position only starts at zero on construction. It keeps a view of the
// input, whose bytes must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : _in(bytes) {}

  // For "[1]" the states run: value opens the array, firstValueOrClose falls through and reads 1,
  // commaOrClose pops at "]", and commaOrClose with an empty stack returns the root.
  Json read() {
    Json root;
    Expect expect = Expect::value;
    std::string key;
    for (;;) {
      _skipSpace();
      switch (expect) {
        // A closing bracket is accepted here but not in the plain value state, which follows a
        // comma; that is why "[]" is read and "[1,]" is refused.
        case Expect::firstValueOrClose:
          if (_peekIs(']')) {
            ++_pos;
            _stack.pop_back();
            expect = Expect::commaOrClose;
            break;
          }
          [[fallthrough]];
        case Expect::value:
          expect = _readValue(_slotFor(root, key));
          break;
        case Expect::firstKeyOrClose:
          if (_peekIs('}')) {
            ++_pos;
            _stack.pop_back();
            expect = Expect::commaOrClose;
            break;
          }
          [[fallthrough]];
        case Expect::key:
          if (!_peekIs('"')) {
            _fail("expected a string key");
          }
          ++_pos;
          // The key is used by the very next value step, before another key can be read, so one
          // variable serves every nesting level.
          key = _readStringBody();
          _skipSpace();
          if (!_peekIs(':')) {
            _fail("expected ':' after an object key");
          }
          ++_pos;
          expect = Expect::value;
          break;
        case Expect::commaOrClose: {
          // An empty stack means the root value is complete. Trailing blanks were skipped above,
          // so only other content makes the position differ from the size.
          if (_stack.empty()) {
            if (_pos != _in.size()) {
              _fail("unexpected content after the JSON value");
            }
            return root;
          }
          const bool inArray = _stack.back()->is_array();
          if (_peekIs(',')) {
            ++_pos;
            expect = inArray ? Expect::value : Expect::key;
          } else if (_peekIs(inArray ? ']' : '}')) {
            ++_pos;
            // The state stays commaOrClose, because a closed container is itself a complete value
            // in its parent.
            _stack.pop_back();
          } else {
            _fail(inArray ? "expected ',' or ']'" : "expected ',' or '}'");
          }
          break;
        }
      }
    }
  }

 private:
  // Reports the current position, so callers must leave _pos at the offending byte before calling.
  [[noreturn]] void _fail(const std::string& what) const {
    if (_pos >= _in.size()) {
      throw FormatError("Invalid JSON: " + what + " at the end of the text.");
    }
    throw FormatError("Invalid JSON: " + what + " at byte " + std::to_string(_pos) + ".");
  }

  bool _peekIs(char c) const noexcept { return _pos < _in.size() && _in[_pos] == c; }

  void _skipSpace() noexcept {
    while (_pos < _in.size() && isJsonSpace(_in[_pos])) {
      ++_pos;
    }
  }

  // The place the next value goes: the root, a new array element, or the
  // member `key` of the open object (a repeated key replaces the earlier value).
  Json& _slotFor(Json& root, const std::string& key) {
    if (_stack.empty()) {
      return root;
    }
    Json& container = *_stack.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      // Growing the array may move its earlier elements, but those are closed and no pointer on
      // the stack refers to them.
      elements.emplace_back();
      return elements.back();
    }
    auto& members = container.get_ref<Json::object_t&>();
    Json& slot = members[key];
    // Drops the earlier value of a repeated key, so {"a":1,"a":2} yields 2. That value was closed
    // before its comma, so nothing on the stack points into it.
    slot = nullptr;
    return slot;
  }

  // Reads one value at the current position into `slot`. A container is left
  // open on the stack; the pointer stays valid because only the innermost open
  // container ever grows.
  Expect _readValue(Json& slot) {
    if (_pos >= _in.size()) {
      _fail("expected a value");
    }
    switch (_in[_pos]) {
      case '[':
      case '{': {
        // Tested before the push, so exactly kMaxJsonDepth containers may be open at once and the
        // next one fails at its opening bracket.
        if (_stack.size() >= kMaxJsonDepth) {
          _fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        const bool isArray = _in[_pos] == '[';
        ++_pos;
        // The container must be stored in the slot before its address is pushed, since later steps
        // fill it through that pointer.
        slot = isArray ? Json::array() : Json::object();
        _stack.push_back(&slot);
        return isArray ? Expect::firstValueOrClose : Expect::firstKeyOrClose;
      }
      case '"':
        ++_pos;
        slot = _readStringBody();
        return Expect::commaOrClose;
      case 't':
        _readLiteral("true");
        slot = true;
        return Expect::commaOrClose;
      case 'f':
        _readLiteral("false");
        slot = false;
        return Expect::commaOrClose;
      case 'n':
        _readLiteral("null");
        slot = nullptr;
        return Expect::commaOrClose;
      default:
        if (_in[_pos] == '-' || isDigit(_in[_pos])) {
          slot = _readNumber();
          return Expect::commaOrClose;
        }
        _fail("expected a value");
    }
  }

  void _readLiteral(std::string_view literal) {
    // Near the end of the input substr returns fewer characters, so "tru" simply fails to match.
    // "truex" passes here and fails at the "x" in the next commaOrClose step.
    if (_in.substr(_pos, literal.size()) != literal) {
      _fail("expected a value");
    }
    _pos += literal.size();
  }

  // Checks the JSON grammar by hand first, then converts the exact literal. A fraction or an
  // exponent makes the value a double even when it is whole, so "1.0" is a double and "1" an
  // integer.
  Json _readNumber() {
    const std::size_t start = _pos;
    bool isInteger = true;
    if (_peekIs('-')) {
      ++_pos;
    }
    if (_pos >= _in.size() || !isDigit(_in[_pos])) {
      _fail("expected a digit");
    }
    if (_in[_pos] == '0') {
      ++_pos;
      if (_pos < _in.size() && isDigit(_in[_pos])) {
        _fail("leading zeros are not allowed");
      }
    } else {
      _skipDigits();
    }
    if (_peekIs('.')) {
      isInteger = false;
      ++_pos;
      if (_pos >= _in.size() || !isDigit(_in[_pos])) {
        _fail("expected a digit after the decimal point");
      }
      _skipDigits();
    }
    if (_peekIs('e') || _peekIs('E')) {
      isInteger = false;
      ++_pos;
      if (_peekIs('+') || _peekIs('-')) {
        ++_pos;
      }
      if (_pos >= _in.size() || !isDigit(_in[_pos])) {
        _fail("expected a digit in the exponent");
      }
      _skipDigits();
    }
    const std::string_view literal = _in.substr(start, _pos - start);
    const char* first = literal.data();
    const char* last = first + literal.size();
    if (isInteger) {
      std::int64_t integer = 0;
      // Integers in the int64 range keep every digit. A larger one, such as 9223372036854775808,
      // fails here and is read as a double below. "-0" becomes the integer 0, while "-0.0" keeps
      // its sign as a double.
      if (auto [end, error] = std::from_chars(first, last, integer);
          error == std::errc() && end == last) {
        return Json(integer);
      }
    }
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // from_chars gives the same error for too large and too small and leaves the number unset, so
    // the literal itself has to tell which it was.
    if (error == std::errc::result_out_of_range) {
      number = _outOfRangeValue(literal);
    } else if (error != std::errc() || end != last) {
      _fail("unreadable number");
    }
    return Json(number);
  }

  // A literal beyond what a double holds reads as ECMAScript reads it: an
  // infinity when it is too large, a (signed) zero when it is too small.
  static double _outOfRangeValue(std::string_view literal) {
    const bool negative = !literal.empty() && literal.front() == '-';
    // Decimal position of the first significant digit relative to the point.
    std::int64_t magnitude = 0;
    bool seenSignificant = false;
    bool afterPoint = false;
    std::size_t i = negative ? 1 : 0;
    // Finds the power of ten that goes with the form 0.d...: "1" gives 1 and "0.001" gives -2,
    // since leading zeros count only after the point.
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
      const char c = literal[i];
      if (c == '.') {
        afterPoint = true;
      } else if (!seenSignificant && c == '0') {
        if (afterPoint) {
          --magnitude;
        }
      } else {
        seenSignificant = true;
        if (!afterPoint) {
          ++magnitude;
        }
      }
    }
    std::int64_t exponent = 0;
    if (i < literal.size()) {
      ++i;
      bool negativeExponent = false;
      if (literal[i] == '+' || literal[i] == '-') {
        negativeExponent = literal[i] == '-';
        ++i;
      }
      for (; i < literal.size(); ++i) {
        // Saturate: anything beyond this is far outside every double.
        if (exponent < 1'000'000) {
          exponent = exponent * 10 + (literal[i] - '0');
        }
      }
      if (negativeExponent) {
        exponent = -exponent;
      }
    }
    // The literal is already known to be out of range, so the sign of the sum is enough: 1e400
    // gives 401 and infinity, 0.001e-400 gives -402 and zero.
    const bool tooLarge = seenSignificant && magnitude + exponent > 0;
    const double result = tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
  }

  void _skipDigits() noexcept {
    while (_pos < _in.size() && isDigit(_in[_pos])) {
      ++_pos;
    }
  }

  // Reads the rest of a string whose opening quotation mark was consumed.
  std::string _readStringBody() {
    std::string out;
    for (;;) {
      const std::size_t runStart = _pos;
      while (_pos < _in.size()) {
        // Compared as unsigned, because a byte from 0x80 up could be negative as a plain char and
        // be taken for a control character.
        const auto c = static_cast<unsigned char>(_in[_pos]);
        if (c == '"' || c == '\\' || c < 0x20) {
          break;
        }
        ++_pos;
      }
      // Copies the run of ordinary bytes in one go; multi-byte UTF-8 passes through unchanged.
      out.append(_in.substr(runStart, _pos - runStart));
      if (_pos >= _in.size()) {
        _fail("unterminated string");
      }
      const char c = _in[_pos];
      if (c == '"') {
        ++_pos;
        return out;
      }
      if (c != '\\') {
        _fail("control character in a string");
      }
      ++_pos;
      if (_pos >= _in.size()) {
        _fail("unterminated string");
      }
      const char escape = _in[_pos++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          _readUnicodeEscape(out);
          break;
        default:
          // Steps back onto the escape letter so that the error names its position.
          --_pos;
          _fail("invalid escape in a string");
      }
    }
  }

  // After "\u": a code unit, joined with a following "\u" low surrogate when
  // it is a high one. An unpaired surrogate is kept in its three-byte form.
  void _readUnicodeEscape(std::string& out) {
    char32_t unit = _readHex4();
    // At the end of the text substr yields an empty view, so a lone high surrogate there is simply
    // kept.
    if (isHighSurrogate(unit) && _in.substr(_pos, 2) == "\\u") {
      const std::size_t save = _pos;
      _pos += 2;
      const char32_t next = _readHex4();
      if (isLowSurrogate(next)) {
        // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      } else {
        // Returns to the second backslash so that the main loop reads that escape on its own. It
        // may be a high surrogate that pairs with the escape after it.
        _pos = save;
      }
    }
    text::appendUtf8(out, unit);
  }

  char32_t _readHex4() {
    // _pos never passes the end of the input, so the subtraction cannot wrap around.
    if (_in.size() - _pos < 4) {
      _fail("incomplete \\u escape");
    }
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hexDigitValue(_in[_pos]);
      if (digit < 0) {
        _fail("invalid hex digit in a \\u escape");
      }
      unit = (unit << 4) | static_cast<char32_t>(digit);
      ++_pos;
    }
    return unit;
  }

  std::string_view _in;
  std::size_t _pos = 0;
  // The open containers, innermost last. The pointers lead into the tree owned by read() and own
  // nothing.
  std::vector<Json*> _stack;
};

}  // namespace

Json readJson(std::string_view bytes) {
  // The mark is itself valid UTF-8, so the check below would let it through.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    throw FormatError("Invalid JSON: the text begins with a byte-order mark.");
  }
  // The Reader copies string bytes without checking them, so the encoding has to be settled for
  // the whole text beforehand.
  if (!text::isValidUtf8(bytes)) {
    throw FormatError("Invalid JSON: the text is not valid UTF-8.");
  }
  return Reader(bytes).read();
}

}  // namespace sigilmark::proof
