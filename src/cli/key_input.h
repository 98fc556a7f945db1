// The key text of --key-file: a file, a pipe (--key-file <(...)), a
// terminal, or standard input for "-".
//
// At most kMaxKeyFileBytes are read, the limit the note beside a package has:
// /dev/zero or a huge sparse file is refused instead of filling memory. A
// file is opened without blocking and its type checked first, so a FIFO that
// no writer has opened yet does not hang the verifier; every wait for input
// also ends when a signal is recorded (interrupt.h).
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "core/errors.h"

namespace sigilmark::cli {

inline constexpr std::size_t kMaxKeyFileBytes = 16 * 1024 * 1024;

// The key file cannot be used; the message is one line naming it.
class KeyInputError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// All of `path`. Throws KeyInputError when it cannot be opened or read, is a
// directory or holds more than kMaxKeyFileBytes; CancelledError when a
// signal is recorded while it waits for input.
std::string readKeyFile(const std::string& path);

// All of the open descriptor `fd` (not closed), named `what` in messages;
// the same limit and failures as readKeyFile.
std::string readKeyDescriptor(int fd, const std::string& what);

// All of `in`, with the same limit, for a caller's own stream.
std::string readKeyStream(std::istream& in, const std::string& what);

}  // namespace sigilmark::cli
