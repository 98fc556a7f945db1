// Secret texts (keys a user typed or a note held) and the one way they are
// cleared: the text counterpart of bytes.h's wipe.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark::crypto {

// Overwrites `text` with zeros in a way the optimiser may not drop, then
// empties it.
void wipe(std::string& text) noexcept;

// A copy of a secret text that is wiped when the last holder lets go, on
// whichever thread and path that happens. Hold it by shared pointer to hand
// one copy to a job.
class WipedText {
 public:
  explicit WipedText(const std::string& text) : _text(text) {}
  ~WipedText() { wipe(_text); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  const std::string& get() const noexcept { return _text; }

 private:
  std::string _text;
};

// Wipes a text when the scope ends, however it is left.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : _text(text) {}
  ~WipeOnExit() { wipe(_text); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& _text;
};

namespace detail {

// For tests that check every path wipes its secrets: called on the wiping
// thread by each wipe() of a text, with the text's bytes once cleared (all
// zeros, as long as the text was) and before it is emptied. Must not throw
// and must be safe to call from any thread. Null, the default, turns it off.
using TextWipeObserver = void (*)(std::string_view cleared) noexcept;
void setTextWipeObserver(TextWipeObserver observer) noexcept;

}  // namespace detail

}  // namespace sigilmark::crypto
