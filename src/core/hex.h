// Hex texts as the packages, records and chain answers write them.
//
// Two readings exist and both are kept on purpose. A hash or address that is
// compared or hashed is first normalised: trimmed of the shared white-space
// set, lower-cased, one leading "0x" removed. Bytes that are verified as
// stored (a record's manifest hash and owner signature) are read without
// that normalising: only one literal lower-case "0x" is dropped. Writing
// bytes as hex is text::toHex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sigilmark::hex {

// `text` without one leading "0x"; "0X", blanks and a second "0x" stay.
std::string_view withoutPrefix(std::string_view text) noexcept;

// Trimmed of the shared white-space set, lower-cased, one leading "0x" removed
// (so " 0XAB" and "ab" give the same text). Not checked for digits.
std::string normalized(std::string_view text);

// True when `digits` is exactly 64 lower-case hex digits, no prefix.
bool isHex64(std::string_view digits) noexcept;

// 64 lower-case hex digits from a 32-byte hash given as hex: normalized(),
// then exactly 64 digits. Throws InvalidArgumentError("Expected 32-byte hex.",
// "hex", text) otherwise.
std::string normalizeHex64(std::string_view text);

// The bytes of `digits`, two digits of either case a byte, no prefix and no
// blanks; nothing for an odd count or any other character. The empty text
// gives no bytes.
std::optional<std::vector<std::uint8_t>> decode(std::string_view digits);

}  // namespace sigilmark::hex
