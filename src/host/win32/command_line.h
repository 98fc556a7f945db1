// The runner's command line as the application receives it.
#pragma once

#include <string>
#include <vector>

namespace sigilmark::host {

// Every argument after the program path, split with the standard Windows
// quoting rules and converted to UTF-8, in order. Empty when the command line
// cannot be split.
std::vector<std::string> CommandLineArguments();

// `text` (null-terminated UTF-16, or null) as UTF-8. Null, empty and invalid
// UTF-16 (an unpaired surrogate) all give the empty text.
std::string Utf16ToUtf8(const wchar_t* text);

}  // namespace sigilmark::host
