/*
 * Checks a text against the date-time form by walking a cursor over it, without building a date.
 * The public function hands the text to DateTimeForm, which starts a fresh attempt for each
 * possible year length and succeeds as soon as one attempt reaches the end of the text. The small
 * helpers move the shared position only past characters they accept, so each step continues where
 * the last one stopped.
 */
#include "domain/proof/captured_at_form.h"

#include <cstddef>

namespace sigilmark::proof {
namespace {

// Only the year length is ambiguous; every later choice is decided by the
// next character, so trying each year length is a complete search.
class DateTimeForm {
 public:
  static bool matches(std::string_view s) noexcept {
    std::size_t start = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      start = 1;
    }
    // For "120250115" four year digits leave a stray "5" after 1202, 50 and 11, so that attempt
    // fails; five give 12025, 01 and 15 and match.
    for (std::size_t yearDigits = 4; yearDigits <= 6; ++yearDigits) {
      DateTimeForm form(s, start);
      if (form._digits(yearDigits) && form._afterYear()) {
        return true;
      }
    }
    return false;
  }

 private:
  DateTimeForm(std::string_view s, std::size_t pos) : _s(s), _pos(pos) {}

  bool _afterYear() noexcept {
    _optional('-');
    if (!_digits(2)) {
      return false;
    }
    _optional('-');
    if (!_digits(2)) {
      return false;
    }
    if (_atEnd()) {
      return true;
    }
    if (!_optional('T') && !_optional(' ')) {
      return false;
    }
    if (!_digits(2)) {
      return false;
    }
    // A digit or a colon commits to a two-digit unit, so "T1030" and "T10:30" pass while "T103"
    // fails.
    if (_startsUnit()) {  // minutes
      _optional(':');
      if (!_digits(2)) {
        return false;
      }
      if (_startsUnit()) {  // seconds
        _optional(':');
        if (!_digits(2)) {
          return false;
        }
        if (_optional('.') || _optional(',')) {
          if (!_atDigit()) {
            return false;
          }
          while (_atDigit()) {
            ++_pos;
          }
        }
      }
    }
    return _atEnd() || _zone();
  }

  bool _zone() noexcept {
    // The blank counts only before a zone: "T10 Z" matches, "T10 " does not.
    _optional(' ');
    if (_optional('Z') || _optional('z')) {
      return _atEnd();
    }
    if (!_optional('+') && !_optional('-')) {
      return false;
    }
    if (!_digits(2)) {
      return false;
    }
    if (_startsUnit()) {
      _optional(':');
      if (!_digits(2)) {
        return false;
      }
    }
    return _atEnd();
  }

  bool _atEnd() const noexcept { return _pos == _s.size(); }
  bool _atDigit() const noexcept { return _pos < _s.size() && _s[_pos] >= '0' && _s[_pos] <= '9'; }
  bool _startsUnit() const noexcept { return _atDigit() || (_pos < _s.size() && _s[_pos] == ':'); }

  bool _optional(char c) noexcept {
    if (_pos < _s.size() && _s[_pos] == c) {
      ++_pos;
      return true;
    }
    return false;
  }

  bool _digits(std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      if (!_atDigit()) {
        return false;
      }
      ++_pos;
    }
    return true;
  }

  std::string_view _s;
  std::size_t _pos;
};

}  // namespace

bool isCapturedAtForm(std::string_view text) noexcept {
  return DateTimeForm::matches(text);
}

}  // namespace sigilmark::proof
