/*
 * Checks how a key is picked out of pasted text and out of a note lying beside a package. The
 * expected results fix an order: a labelled key is taken first, then a link parameter, and failing
 * both, the trimmed text itself. Keys captured by label or link go through form decoding, while
 * bare text does not. The table tests feed strings straight to extractUnlockKey; the SiblingNote
 * tests write real files and go through readSiblingUnlockKey, which answers with an empty optional
 * where the extractor would give an empty string.
 */
#include "domain/export/unlock_key_note.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace sigilmark::package {
namespace {

using namespace std::string_literals;

struct KeyCase {
  const char* name;
  std::string text;
  std::string key;
};

// A mismatch is recorded without stopping the loop, so one run reports each failing case under its
// name. Where neither label nor link matches, the expected key is the input with its outer white
// space removed.
void expectKeys(const std::initializer_list<KeyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractUnlockKey(c.text), c.key);
  }
}

// The "Unlock key:" label: any letter case, exactly one blank between its
// words, white space (ECMAScript \s, across lines) before the key, and the key
// running to the next white space. It wins over a link anywhere in the text.
TEST(ExtractUnlockKey, FindsTheLabelledKey) {
  expectKeys({
      {"label, one blank", "Unlock key: abc123", "abc123"},
      {"lower case, no blank", "unlock key:abc123", "abc123"},
      {"capitals", "UNLOCK KEY:  abc123", "abc123"},
      {"mixed case", "uNLOCK kEy: abc123", "abc123"},
      {"note of several lines", "Hello,\n\nHere is the package.\nUnlock key:    abc123   \nRegards",
       "abc123"},
      {"key on the next line", "Unlock key:\n\n  abc123 tail", "abc123"},
      {"label inside a word", "xUnlock key:abc", "abc"},
      {"link first, label later", "https://view.example/open#key=xyz\nUnlock key: abc", "abc"},
      {"first label counts", "Unlock key: one\nUnlock key: two", "one"},
      {"link characters belong to the key", "Unlock key: abc#key=zzz&x", "abc#key=zzz&x"},
      {"no-break space before the key", "Unlock key:\u00A0abc", "abc"},
      {"ideographic space before the key", "Unlock key:\u3000abc", "abc"},
      {"BOM before the key", "Unlock key:\uFEFFabc", "abc"},
      {"vertical tab before the key", "Unlock key:\vabc", "abc"},
      {"line separator ends the key", "Unlock key: abc\u2028def", "abc"},
      {"narrow no-break space ends the key", "Unlock key: abc\u202Fdef", "abc"},
      // U+0085 is trimmed but is not ECMAScript white space.
      {"next-line character is part of the key", "Unlock key: \u0085abc", "\u0085abc"},
      {"mongolian vowel separator is part of the key", "Unlock key: a\u180Eb", "a\u180Eb"},
      {"non-ASCII key", "Unlock key: cl\u00E9\U0001F511", "cl\u00E9\U0001F511"},
      {"escapes in a labelled key", "Unlock key: a%20b+c", "a b c"},
  });
}

TEST(ExtractUnlockKey, LabelVariantsThatDoNotMatch) {
  // A label that fails to match is not an error: the search moves on to a link, then to the
  // trimmed text. So "  Unlock key:   \n" comes back as "Unlock key:", while the last case finds
  // the link and gives "xyz".
  expectKeys({
      {"two blanks in the label", "Unlock  key: abc", "Unlock  key: abc"},
      {"blank before the colon", "Unlock key : abc", "Unlock key : abc"},
      {"tab in the label", "Unlock\tkey: abc", "Unlock\tkey: abc"},
      {"label alone", "Unlock key:", "Unlock key:"},
      {"label and blanks", "  Unlock key:   \n", "Unlock key:"},
      // A dotless i or a Kelvin sign never folds onto ASCII outside Unicode mode.
      {"Kelvin sign", "Unloc\u212A key: abc", "Unloc\u212A key: abc"},
      {"label on a later line, link earlier", "see ?key=xyz\nUnlock  key: abc", "xyz"},
  });
}

// "#key=" or "?key=" in exact case; the value runs to "&", "#" or white space
// and must not be empty.
TEST(ExtractUnlockKey, FindsTheLinkParameter) {
  // In "a%2Bb" the escape yields a literal plus that must survive, whereas a raw plus becomes a
  // blank. Turning pluses into blanks after unescaping would give "a b" for both.
  expectKeys({
      {"query with escape", "https://view.example/open?key=a%2Bb&x=1", "a+b"},
      {"fragment with plus", "https://view.example/open#key=a+b", "a b"},
      {"fragment ends at blank", "#key=abc def", "abc"},
      {"fragment ends at hash", "?key=abc#more", "abc"},
      {"empty value skipped", "?key=&x=1 #key=second", "second"},
      {"value after ampersand only", "?a=1&key=x", "?a=1&key=x"},
      {"capital K", "https://view.example/open#Key=xyz", "https://view.example/open#Key=xyz"},
      {"capital KEY", "https://view.example/open?KEY=xyz", "https://view.example/open?KEY=xyz"},
      {"no hash or question mark", "key=abc", "key=abc"},
      {"NBSP ends the value", "#key=ab\u00A0cd", "ab"},
      {"vertical tab ends the value", "#key=ab\vcd", "ab"},
      {"in a message", "Open https://v.example/p#key=Q1w2E3 to see it", "Q1w2E3"},
  });
}

// Form decoding, and the captured text unchanged whenever decoding does not
// give valid UTF-8.
TEST(ExtractUnlockKey, DecodesEscapesOrKeepsTheCapture) {
  expectKeys({
      {"two-byte UTF-8", "#key=%C3%A9t%C3%A9", "\u00E9t\u00E9"},
      {"four-byte UTF-8", "#key=%F0%9F%94%91", "\U0001F511"},
      {"lower-case hex", "#key=%c3%a9", "\u00E9"},
      {"escaped percent", "#key=100%25", "100%"},
      {"percent without digits", "#key=ab%zz", "ab%zz"},
      {"percent one before the end", "#key=ab%4", "ab%4"},
      {"percent at the end", "#key=ab%", "ab%"},
      {"plus next to a bad percent", "#key=a+b%", "a+b%"},
      {"non-ASCII with escapes", "#key=\u00E9%41", "\u00E9%41"},
      {"non-ASCII with plus", "Unlock key: \u00E9+1", "\u00E9+1"},
      {"truncated UTF-8", "#key=%C3", "%C3"},
      {"encoded surrogate", "#key=%ED%A0%80", "%ED%A0%80"},
      {"overlong encoding", "#key=%C0%AF", "%C0%AF"},
      {"lone continuation byte", "#key=a%80b", "a%80b"},
      {"NUL", "#key=a%00b", "a\0b"s},
      {"plain key", "#key=plain", "plain"},
  });
}

TEST(ExtractUnlockKey, BareTextAndBlanks) {
  // Trimming bare text removes U+0085, though the same character counts as part of a labelled key.
  // The literals are split after \xFF because a \x escape takes in each hex digit that follows,
  // and c and d are hex digits.
  expectKeys({
      {"empty", "", ""},
      {"blanks and line breaks", " \t\r\n ", ""},
      {"Unicode blanks", "\u00A0\u3000\uFEFF\u0085\u2028", ""},
      {"bare key with blanks around", "  \n abc123 \t\n", "abc123"},
      {"two words", "two words", "two words"},
      {"two words with blanks around", "\n two  words \n", "two  words"},
      {"escapes in a bare key are kept", " a%20b ", "a%20b"},
      {"invalid UTF-8 kept",
       "ab\xFF"
       "cd",
       "ab\xFF"
       "cd"},
      {"invalid UTF-8 in a labelled key",
       "Unlock key: ab\xFF"
       "cd ef",
       "ab\xFF"
       "cd"},
  });
}

// Compares without printing megabytes when they differ.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  // substr clamps its length, so texts under 40 bytes are fine here. Two texts of equal size that
  // differ only after byte 40 print alike.
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes starting \""
                                       << actual.substr(0, 40) << "\", expected " << expected.size()
                                       << " bytes starting \"" << expected.substr(0, 40) << "\"";
}

// Megabytes of pasted text: linear work, no recursion, no crash.
TEST(ExtractUnlockKey, LongInputs) {
  constexpr std::size_t kMiB = 1u << 20;
  // Each 31-byte repeat holds three near misses: "#ke" cut short, "?key" without its equals sign
  // and "Unlock key" without its colon. The scan has to reject them all before it reaches whatever
  // a test appends.
  const std::string filler = [&] {
    std::string s;
    s.reserve(8 * kMiB);
    while (s.size() < 8 * kMiB) {
      s += "lorem ipsum #ke ?key Unlock key";
    }
    return s;
  }();
  EXPECT_EQ(extractUnlockKey(filler + "\nUnlock key: found"), "found");
  EXPECT_EQ(extractUnlockKey(filler + " ?key=linked"), "linked");
  // The filler ends in "y", so the expected text is the whole filler, returned as bare text.
  EXPECT_TRUE(
      sameText(extractUnlockKey(filler), filler.substr(0, filler.find_last_not_of(' ') + 1)));

  // A million empty values in a row, each of which must be passed over before the last one counts.
  std::string emptyValues;
  for (int i = 0; i < 1000000; ++i) {
    emptyValues += "#key=&";
  }
  EXPECT_EQ(extractUnlockKey(emptyValues + "#key=last"), "last");

  const std::string blanks(4 * kMiB, ' ');
  EXPECT_EQ(extractUnlockKey("Unlock key:" + blanks + "k"), "k");

  const std::string token(8 * kMiB, 'k');
  EXPECT_TRUE(sameText(extractUnlockKey("Unlock key: " + token), token));

  // Three bytes of escape become one "A", so 3 MiB of input decodes to 1 MiB.
  std::string escaped;
  for (std::size_t i = 0; i < kMiB; ++i) {
    escaped += "%41";
  }
  EXPECT_TRUE(sameText(extractUnlockKey("#key=" + escaped), std::string(kMiB, 'A')));

  // Labels back to back: the first one's key is the word of the second.
  std::string labels;
  for (std::size_t i = 0; i < kMiB; ++i) {
    labels += "Unlock key:";
  }
  EXPECT_EQ(extractUnlockKey(labels), "Unlock");

  // A link name cut short a million times, then a real one.
  std::string cut;
  // In "?ke#key" the second attempt begins at the very character that ends the first, and "#key"
  // then fails on the next "?". A scan that skipped the character it failed on could miss the real
  // link.
  for (std::size_t i = 0; i < kMiB; ++i) {
    cut += "?ke#key";
  }
  EXPECT_EQ(extractUnlockKey(cut + "?key=z"), "z");
}

class SiblingNote : public ::testing::Test {
 protected:
  // Creates the folder but not the package file, so the note has to be found from the path alone.
  std::filesystem::path packageIn(const std::string& subdirectory) {
    const auto dir = _temp.path() / subdirectory;
    std::filesystem::create_directories(dir);
    return dir / "evidence.dvnproof";
  }
  // Binary mode keeps "\r\n" as written. Opening truncates an earlier note, and the stream closes
  // on return, so the content is in place before the caller reads it.
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  sigilmark::testing::TempDir _temp;
};

TEST_F(SiblingNote, ReadsTheNoteBesideThePackage) {
  const auto package = packageIn("inbox/case 7");
  write(package.parent_path() / "derravon-unlock-key.txt",
        "From the sender\r\nUnlock key:  s3cr3t  \r\n");
  EXPECT_EQ(readSiblingUnlockKey(package.string()), "s3cr3t");

  // Replaces the note under the same path, so a result remembered from the first read would fail
  // here.
  write(package.parent_path() / "derravon-unlock-key.txt", "  bare-key\n");
  EXPECT_EQ(readSiblingUnlockKey(package.string()), "bare-key");

  // The note beside another package does not count.
  const auto other = packageIn("elsewhere");
  EXPECT_EQ(readSiblingUnlockKey(other.string()), std::nullopt);
}

TEST_F(SiblingNote, NoKeyGivesNone) {
  const auto package = packageIn("p");
  const auto note = package.parent_path() / "derravon-unlock-key.txt";
  struct Case {
    const char* name;
    std::string content;
  };
  // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it. extractUnlockKey keeps such
  // bytes, so turning the note down is up to readSiblingUnlockKey.
  for (const Case& c : {Case{"empty", ""}, Case{"blanks only", " \n\t \u3000\n"},
                        Case{"not UTF-8", "Unlock key: \xC3(\n"}}) {
    SCOPED_TRACE(c.name);
    write(note, c.content);
    EXPECT_EQ(readSiblingUnlockKey(package.string()), std::nullopt);
  }

  // The file must go first, as a directory cannot be created over it; in between, the missing note
  // is checked.
  std::filesystem::remove(note);
  EXPECT_EQ(readSiblingUnlockKey(package.string()), std::nullopt);

  // A directory of that name is not a note.
  std::filesystem::create_directory(note);
  EXPECT_EQ(readSiblingUnlockKey(package.string()), std::nullopt);
}

// The name is looked up as the file system matches names; this one tells
// letter case apart.
TEST_F(SiblingNote, NameIsMatchedByTheFileSystem) {
  const auto package = packageIn("q");
  write(package.parent_path() / "Derravon-Unlock-Key.TXT", "abc");
  // Only the mixed-case name was written, so finding the lower-case one means the file system
  // ignores case.
  const bool caseSensitive =
      !std::filesystem::exists(package.parent_path() / "derravon-unlock-key.txt");
  EXPECT_EQ(readSiblingUnlockKey(package.string()),
            caseSensitive ? std::nullopt : std::optional<std::string>("abc"));
}

}  // namespace
}  // namespace sigilmark::package
