// The file name offered to the save dialog.
//
// The name comes from the package's sender (its download name), so it is
// reduced to one plain file name that every file system the viewer runs on
// accepts as it is, and that names what it seems to name. The window on Linux
// and the Windows host use this one rule; it needs only the standard library
// and core/text.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark::viewer {

// The longest name offered, in bytes of UTF-8.
inline constexpr std::size_t kMaxSaveNameBytes = 255;

// `suggested` (UTF-8, possibly malformed) as a safe file name:
//   1. only its last path component (after the last "/" or "\") is kept;
//   2. controls, line breaks, the bidirectional and other invisible format
//      characters (display_text's isHiddenCharacter; a right-to-left override
//      could disguise the extension), bytes that are not UTF-8, and the
//      characters Windows refuses or expands as wildcards (* ? " < > | :)
//      are removed;
//   3. white space (the text module's set) and dots are trimmed at both ends
//      (Windows drops trailing ones itself);
//   4. a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0..COM9,
//      LPT0..LPT9 and the superscript-digit forms, any letter case) as the
//      part before the first dot gets a "_" in front: "nul.txt" becomes
//      "_nul.txt";
//   5. whole characters are cut until the name fits kMaxSaveNameBytes,
//      keeping a short extension; blanks the cut left at the end are
//      trimmed again.
// So the name never ends in a blank or a dot and is never a device: Windows
// creates a file of exactly this name (tests/win32 checks it under Wine).
// `fallback` when nothing is left.
std::string safeSaveName(std::string_view suggested, std::string_view fallback);

// True when `stem` (the name before its first dot, trailing blanks ignored)
// is a Windows device name.
bool isWindowsDeviceName(std::string_view stem);

}  // namespace sigilmark::viewer
