// Getting the unlock key out of what a sender passes on: a note file beside
// the package ("derravon-unlock-key.txt"), a message with an "Unlock key:"
// line, or a link whose query or fragment carries "key=". Never throws; the
// matcher runs in linear time, so a pasted text of megabytes is fine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sigilmark::package {

// The note file's name, looked up in the package's directory.
inline constexpr std::string_view kUnlockKeyNoteFileName = "derravon-unlock-key.txt";

// The key in `text`: the value after an "Unlock key:" label (any letter
// case), else a "#key=" or "?key=" parameter, URL-decoded where that gives
// valid UTF-8; else the trimmed text itself. Empty for empty or all-blank text.
std::string extractUnlockKey(std::string_view text);

// The key from the note file beside `packagePath`, or none when the note is
// missing, unreadable, larger than 16 MiB, not UTF-8 or holds no key.
std::optional<std::string> readSiblingUnlockKey(const std::string& packagePath);

}  // namespace sigilmark::package
