/*
 * Reads hexadecimal quantities and capture times into signed 64-bit numbers, and writes block
 * numbers and UTC times as text. Times are seconds from 1970-01-01 UTC and may be negative. A
 * capture text goes through a reader that is tried with each year length in turn, and its calendar
 * date becomes a day count; printing takes the opposite path, from seconds to days to a date. Text
 * that does not fit gives no value, and there is no state shared between calls.
 */
#include "viewer/date_stamp.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sigilmark::viewer {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The earliest zone in use is UTC+14 (Line Islands): a local time without a
// zone stands for no moment earlier than that time there.
constexpr std::int64_t kEarliestZoneOffset = 14 * 3600;

// The -1 for any other character lets the caller stop at the first bad digit.
int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
  // The year is taken to begin in March, so the leap day falls at its end and the month lengths
  // follow one formula. January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero; the shift by 399 makes it round down, so year -1 lands in era
  // -1 and yearOfEra stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and dayOfEra is 135,080: 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of daysFromCivil, with the same eras and the same March start.
CivilDate civilFromDays(std::int64_t days) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Leap days come out before the division by 365. On an era's last day, 146,096, this gives
  // 145,999 / 365 = 399, where the plain division would give 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months from March: 0 is March, 9 is December, 10 and 11 are January and February, which belong
  // to the next calendar year.
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(std::int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) noexcept {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be within 1 to 12, since it indexes the table.
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Reads a "captured_at" text left to right. Only the year's length is not
// decided by the next character; the caller tries each in turn.
class CaptureReader {
 public:
  CaptureReader(std::string_view text, std::size_t yearDigits)
      : _text(text), _yearDigits(yearDigits) {}

  // Consumes the text from _at, which is never rewound to the start, so a reader serves for one
  // call.
  std::optional<std::int64_t> earliest() {
    bool negative = false;
    if (_peek('+') || _peek('-')) {
      negative = _text[_at++] == '-';
    }
    std::int64_t year = 0;
    if (!_digits(_yearDigits, year)) {
      return std::nullopt;
    }
    year = negative ? -year : year;
    std::int64_t month = 0;
    std::int64_t day = 0;
    // The dashes are optional. "20260304" fails with six or five year digits, because too few
    // digits are left for the day, and reads as 2026-03-04 with four.
    _skip('-');
    if (!_digits(2, month)) {
      return std::nullopt;
    }
    _skip('-');
    if (!_digits(2, day)) {
      return std::nullopt;
    }
    // The month is tested before the day because daysInMonth needs a valid one. 2023-02-29 is
    // refused here.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month))) {
      return std::nullopt;
    }
    std::int64_t seconds =
        daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * kSecondsPerDay;
    // Stands unless a zone is read below, also for a bare date: "2026-03-04" gives 2026-03-03
    // 10:00 UTC.
    std::int64_t offset = kEarliestZoneOffset;
    if (_at < _text.size()) {
      if (!_skip('T') && !_skip(' ')) {
        return std::nullopt;
      }
      const std::optional<std::int64_t> time = _time();
      if (!time) {
        return std::nullopt;
      }
      seconds += *time;
      if (_at < _text.size()) {
        const std::optional<std::int64_t> zone = _zone();
        if (!zone) {
          return std::nullopt;
        }
        offset = *zone;
      }
    }
    // Anything left over refuses the whole text, so a valid beginning is not enough.
    if (_at != _text.size()) {
      return std::nullopt;
    }
    // Offsets count positive to the east, so they are subtracted: 12:00+02:00 is 10:00 UTC.
    return seconds - offset;
  }

 private:
  bool _peek(char c) const { return _at < _text.size() && _text[_at] == c; }
  bool _skip(char c) {
    if (!_peek(c)) {
      return false;
    }
    ++_at;
    return true;
  }
  bool _isDigit() const { return _at < _text.size() && _text[_at] >= '0' && _text[_at] <= '9'; }
  bool _digits(std::size_t count, std::int64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!_isDigit()) {
        return false;
      }
      value = value * 10 + (_text[_at++] - '0');
    }
    return true;
  }

  // hh, then optionally mm, then optionally ss and a fraction (dropped).
  std::optional<std::int64_t> _time() {
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    if (!_digits(2, hour)) {
      return std::nullopt;
    }
    // Remembered so that a colon with no digit behind it can be given back. It then stays unread,
    // and _zone refuses it.
    const std::size_t beforeMinute = _at;
    _skip(':');
    if (_isDigit()) {
      if (!_digits(2, minute)) {
        return std::nullopt;
      }
      const std::size_t beforeSecond = _at;
      _skip(':');
      if (_isDigit()) {
        if (!_digits(2, second)) {
          return std::nullopt;
        }
        if (_skip('.') || _skip(',')) {
          // A point or comma needs at least one digit after it.
          if (!_isDigit()) {
            return std::nullopt;
          }
          while (_isDigit()) {
            ++_at;
          }
        }
      } else {
        _at = beforeSecond;
      }
    } else {
      _at = beforeMinute;
    }
    // A leap second counts as the second before it.
    if (hour > 23 || minute > 59 || second > 60) {
      return std::nullopt;
    }
    return hour * 3600 + minute * 60 + std::min<std::int64_t>(second, 59);
  }

  // The zone's offset east of UTC in seconds.
  std::optional<std::int64_t> _zone() {
    _skip(' ');
    if (_skip('Z') || _skip('z')) {
      return 0;
    }
    if (!_peek('+') && !_peek('-')) {
      return std::nullopt;
    }
    const bool west = _text[_at++] == '-';
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    if (!_digits(2, hours)) {
      return std::nullopt;
    }
    _skip(':');
    // Minutes may be absent, but a single digit is refused. "+05:30" and "+0530" both give 19,800,
    // and "-05" gives -18,000.
    if (_isDigit() && !_digits(2, minutes)) {
      return std::nullopt;
    }
    if (hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    const std::int64_t offset = hours * 3600 + minutes * 60;
    return west ? -offset : offset;
  }

  std::string_view _text;
  std::size_t _yearDigits;
  std::size_t _at = 0;
};

}  // namespace

std::optional<std::int64_t> parseHexQuantity(std::string_view text) noexcept {
  if (!text.starts_with("0x")) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(2);
  // Sixteen digits fill 64 bits, so the shift below loses nothing. A leading zero is refused
  // except in "0x0" itself.
  if (digits.empty() || digits.size() > 16 || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hexValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  // The upper half of the unsigned range would turn negative in the cast.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// 26 gives "0x1a"; a negative value is written as "0x0".
std::string hexQuantity(std::int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(value < 0 ? 0 : value));
  return buffer;
}

std::optional<std::int64_t> earliestCaptureTime(std::string_view capturedAt) noexcept {
  // A longer year first, as the form's greedy reading does.
  for (const std::size_t yearDigits : {6U, 5U, 4U}) {
    // A fresh reader for each length, so each attempt starts at the first character.
    if (const std::optional<std::int64_t> seconds =
            CaptureReader(capturedAt, yearDigits).earliest()) {
      return seconds;
    }
  }
  return std::nullopt;
}

std::string groupedNumber(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come make whole groups of three: 1234567 gets
    // one before the 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return out;
}

namespace {

// "2026-03-04 12:00:05 UTC", or "2026-03-04T12:00:05Z" when `iso`.
std::string formatUtc(std::int64_t seconds, bool iso) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // The remainder takes the sign of the seconds, so earlier times borrow a day: -1 becomes day -1
  // with 86,399 s, 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  char buffer[64];
  const auto year = static_cast<long long>(date.year);
  const auto hour = static_cast<int>(rest / 3600);
  const auto minute = static_cast<int>(rest / 60 % 60);
  const auto second = static_cast<int>(rest % 60);
  if (iso) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year, date.month,
                  date.day, hour, minute, second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d UTC", year, date.month,
                  date.day, hour, minute, second);
  }
  return buffer;
}

}  // namespace

std::string utcText(std::int64_t seconds) {
  return formatUtc(seconds, false);
}

std::string utcIsoText(std::int64_t seconds) {
  return formatUtc(seconds, true);
}

// Without a block number there is no sentence, even if a time is set; without a time the sentence
// ends after the number.
std::optional<std::string> stampedSentence(const DateStamp& stamp) {
  if (!stamp.blockNumber) {
    return std::nullopt;
  }
  // A block number below zero is no block the chain can have; it reads as 0.
  const auto block = static_cast<std::uint64_t>(std::max<std::int64_t>(*stamp.blockNumber, 0));
  std::string sentence = "Stamped in block " + groupedNumber(block);
  if (stamp.blockTime) {
    sentence += " on " + utcText(*stamp.blockTime);
  }
  return sentence;
}

}  // namespace sigilmark::viewer
