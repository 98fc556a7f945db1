// The known-signers book: the user's own list of signer addresses they trust,
// each with a label that names it ("Harbour desk phone").
//
// On disk it is one JSON object mapping addresses to labels,
//   {"0xb46e…e615": "Harbour desk phone"}
// at $XDG_CONFIG_HOME/sigilmark/known-signers.json (~/.config/... when the
// variable is unset or not an absolute path). Addresses are "0x" and 40 hex
// digits and match without regard to letter case; labels are non-empty text.
//
// Guarantees:
//   - A book that cannot be read or is not such an object is "damaged": the
//     reader says so in one sentence, the book counts as empty, and nothing
//     here ever writes over it. A missing book is simply empty.
//   - Writing goes to a staged file in the same folder (mode 0600), which is
//     synced, renamed over the book, and the folder synced: the book on disk
//     is always the old one or the whole new one. The folder is made (mode
//     0700) when missing.
//   - A change (remember, forget) reads the book again just before writing,
//     so entries added meanwhile by another window are kept.
//   - Labels are plain text. Whoever shows one passes it through its own
//     display-safe rules; nothing here interprets it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace sigilmark::viewer {

// The largest book that is read; a larger file counts as damaged.
inline constexpr std::size_t kMaxKnownSignersBytes = std::size_t{1} << 20;

// The book could not be read or is damaged. message() is the one sentence
// shown to the user; it names the file.
class KnownSignersError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

class KnownSigners {
 public:
  // Reads a book's text. Throws FormatError with a short reason ("not valid
  // JSON", "\"x\" is not an address") when it is not a book.
  static KnownSigners parse(std::string_view json);

  // The label of `address` ("0x" and 40 hex digits, any case, blanks around
  // allowed); none when the address is not in the book or is no address.
  std::optional<std::string> labelFor(std::string_view address) const;

  // Adds `address` with `label` (trimmed), or gives it the new label. Throws
  // InvalidArgumentError when the address is no address or the label is blank.
  void remember(std::string_view address, std::string_view label);
  // Removes `address`; false when it was not in the book.
  bool forget(std::string_view address);

  // The book's text: an indented JSON object, addresses in lower case and order.
  std::string toJson() const;

  std::size_t size() const noexcept { return _labels.size(); }
  bool operator==(const KnownSigners&) const = default;

 private:
  // Lower-case "0x" + 40 digits → label.
  std::map<std::string, std::string> _labels;
};

// Where the book lives by default; empty when neither XDG_CONFIG_HOME nor
// HOME names an absolute folder.
std::string defaultKnownSignersPath();

// A book as read for showing labels: never throws for a bad file.
struct KnownSignersRead {
  KnownSigners signers;                // empty when missing or damaged
  std::optional<std::string> problem;  // the sentence for a damaged or unreadable book
};
// A missing file gives an empty book and no problem.
KnownSignersRead readKnownSigners(const std::string& path);

// Reads the book strictly: throws KnownSignersError for a damaged or
// unreadable file. A missing file is an empty book when `missingIsEmpty`,
// otherwise an error too.
KnownSigners loadKnownSigners(const std::string& path, bool missingIsEmpty);

// Writes `signers` over the book at `path` as described above. Throws
// FileSystemError when it cannot; the old book is then untouched.
void writeKnownSigners(const std::string& path, const KnownSigners& signers);

// Reads the book at `path` (missing = empty), applies `change` and writes it
// back. Throws KnownSignersError, without writing, when the book is damaged
// or unreadable, and whatever `change` or the write throw. Returns the book
// as written.
KnownSigners changeKnownSigners(const std::string& path,
                                const std::function<void(KnownSigners&)>& change);

}  // namespace sigilmark::viewer
