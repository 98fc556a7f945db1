/*
 * Checks the book of known signers, a JSON object of addresses and labels, from parsing to its
 * replacement on disk. A KnownSigners value holds the entries in memory; readKnownSigners returns
 * it together with an optional problem sentence, loadKnownSigners throws instead, and
 * changeKnownSigners reads the file afresh, applies an edit and writes the result. The file tests
 * work in temporary folders and compare the bytes, names and modes left there. Two tests change
 * process-wide state, the environment and the umask, and put it back before they end.
 */
#include "viewer/known_signers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/sync_faults.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;

// An EIP-55 mixed-case address and the same in lower case.
const std::string kMixed = "0xB46E8Fb2dB0e1d2a1b1c4D2B8d9a5E7e0c3fE615";
// Must keep the same digits as kMixed, since the tests use the two as spellings of one address.
const std::string kLower = "0xb46e8fb2db0e1d2a1b1c4d2b8d9a5e7e0c3fe615";
const std::string kOther = "0x5161c11a7e0000000000000000000000000d47e5";

std::vector<std::string> filesIn(const fs::path& folder) {
  // The iterator gives names in no fixed order, so comparing the result with a list is reliable
  // for a single name; more would need sorting. Hidden names are included, so a staged leftover
  // shows.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky. If stat
  // fails, info is still zeroed and the result is 0 beside the recorded failure.
  return info.st_mode & 07777;
}

TEST(KnownSignersTest, AddressesMatchWhateverTheirLetterCase) {
  // The blanks around the label are there to be trimmed; the lookups below expect it without them.
  const KnownSigners book =
      KnownSigners::parse(R"({")" + kMixed + R"(": "  Harbour desk phone "})");
  for (const std::string& asked :
       {kMixed, kLower, std::string("0X") + kLower.substr(2), " " + kLower + "\t"}) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(book.labelFor(asked), "Harbour desk phone");
  }
  EXPECT_EQ(book.labelFor(kOther), std::nullopt);
  EXPECT_EQ(book.labelFor(kLower.substr(2)), std::nullopt) << "an address has its 0x";

  KnownSigners changed = book;
  // Changes the label of the entry that was parsed under kMixed, rather than adding a second one.
  changed.remember(kLower, "Newsroom");
  EXPECT_EQ(changed.size(), 1U) << "one address, whatever its spelling";
  EXPECT_TRUE(changed.forget(kMixed));
  EXPECT_EQ(changed.size(), 0U);
}

TEST(KnownSignersTest, ABookThatIsNotAnObjectOfAddressesAndLabelsIsDamaged) {
  // In the last case the JSON keys differ as text, so a JSON parser sees no duplicate. The clash
  // appears only once both spellings are reduced to one address with the labels A and B.
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"not_json", "{\"0x12\": ", "not valid JSON"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", "not valid JSON"},
      {"array", "[]", "not a JSON object"},
      {"short_address", R"({"0x12": "Desk"})", "\"0x12\" is not an address"},
      {"address_without_0x", "{\"" + kLower.substr(2) + "\": \"Desk\"}", "is not an address"},
      {"number_label", "{\"" + kLower + "\": 5}", "is not a text"},
      {"blank_label", "{\"" + kLower + "\": \" \"}", "is not a text"},
      {"one_address_two_labels", "{\"" + kMixed + "\": \"A\", \"" + kLower + "\": \"B\"}",
       "listed twice"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path book = dir / (std::string(c.name) + ".json");
    testing::writeText(book, c.text);
    const KnownSignersRead read = readKnownSigners(book.string());
    // Has to be an ASSERT, because the next lines dereference the problem.
    ASSERT_TRUE(read.problem);
    EXPECT_NE(read.problem->find("is damaged"), std::string::npos) << *read.problem;
    EXPECT_NE(read.problem->find(c.reason), std::string::npos) << *read.problem;
    EXPECT_NE(read.problem->find(book.string()), std::string::npos) << "names the file";
    // A damaged book gives no partial result: in the last case the entry labelled A comes first
    // and must not be returned either.
    EXPECT_EQ(read.signers.size(), 0U);
    EXPECT_THROW(loadKnownSigners(book.string(), true), KnownSignersError);
  }
  // The same spelling twice with one label is no contradiction.
  EXPECT_EQ(KnownSigners::parse("{\"" + kMixed + "\": \"A\", \"" + kLower + "\": \"A\"}").size(),
            1U);
}

TEST(KnownSignersTest, AnUnreadableBookIsOneSentenceAndAMissingOneIsEmpty) {
  testing::TempDir dir;
  const fs::path folder = dir / "a-folder.json";
  fs::create_directory(folder);
  const fs::path fifo = dir / "a-fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = dir / "large.json";
  // The label alone is as long as the limit, so the quotes and the address push the file over it.
  // The text is valid JSON, which leaves the size as the one fault.
  testing::writeText(large,
                     "{\"" + kLower + "\": \"" + std::string(kMaxKnownSignersBytes, 'x') + "\"}");

  const struct {
    const char* name;
    fs::path path;
    const char* words;
  } cases[] = {
      {"folder", folder, "could not be read (it is not a regular file)"},
      // Opened without blocking: a FIFO never hangs the check.
      {"fifo", fifo, "could not be read (it is not a regular file)"},
      {"larger_than_1_MiB", large, "is damaged (it is larger than 1 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownSignersRead read = readKnownSigners(c.path.string());
    ASSERT_TRUE(read.problem);
    EXPECT_NE(read.problem->find(c.words), std::string::npos) << *read.problem;
    const std::string path = c.path.string();
    // The path brings full stops of its own, at least the one in ".json", so they are counted and
    // one more is allowed for the end of the sentence.
    EXPECT_EQ(std::count(read.problem->begin(), read.problem->end(), '.'),
              std::count(path.begin(), path.end(), '.') + 1)
        << "one sentence: " << *read.problem;
  }

  const KnownSignersRead missing = readKnownSigners((dir / "none.json").string());
  EXPECT_FALSE(missing.problem);
  EXPECT_EQ(missing.signers.size(), 0U);
  // A missing book is fine for readKnownSigners, but loadKnownSigners with false as its second
  // argument treats it as an error.
  EXPECT_THROW(loadKnownSigners((dir / "none.json").string(), false), KnownSignersError);
}

TEST(KnownSignersTest, TheDefaultPlaceFollowsXdgConfigHome) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied before the loop, because setenv may invalidate the pointer getenv returned. No value
  // records "unset", which is not the same as set but empty.
  const std::optional<std::string> savedConfig =
      oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
  const std::optional<std::string> savedHome =
      oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
  const struct {
    const char* config;
    const char* home;
    std::string path;
  } cases[] = {
      {"/cfg", "/home/ann", "/cfg/sigilmark/known-signers.json"},
      {nullptr, "/home/ann", "/home/ann/.config/sigilmark/known-signers.json"},
      // A relative XDG_CONFIG_HOME is not a place (the XDG rule): ignored.
      {"cfg", "/home/ann", "/home/ann/.config/sigilmark/known-signers.json"},
      {"", "/home/ann", "/home/ann/.config/sigilmark/known-signers.json"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The last argument makes setenv overwrite an existing value; a null in the table removes the
    // variable.
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(defaultKnownSignersPath(), c.path);
  }
  savedConfig ? ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1)
              : ::unsetenv("XDG_CONFIG_HOME");
  savedHome ? ::setenv("HOME", savedHome->c_str(), 1) : ::unsetenv("HOME");
}

TEST(KnownSignersTest, WritingStagesSyncsAndRenamesWithMode0600) {
  testing::TempDir dir;
  // Neither level exists yet, so the change has to create both folders before it can stage a file.
  const fs::path folder = dir / "config" / "sigilmark";
  const fs::path book = folder / "known-signers.json";
  const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the book

  // The counters are running totals, so only the difference across the change says anything;
  // further syncs are allowed.
  const testing::SyncCalls before = testing::syncCalls();
  const KnownSigners written = changeKnownSigners(book.string(), [](KnownSigners& signers) {
    signers.remember(kMixed, " Harbour desk phone");
  });
  const testing::SyncCalls after = testing::syncCalls();
  ::umask(oldMask);

  EXPECT_EQ(modeOf(book), 0600U);
  EXPECT_EQ(modeOf(folder), 0700U) << "the folder it made is the user's alone";
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"known-signers.json"}) << "nothing staged";
  EXPECT_GE(after.dataSyncs, before.dataSyncs + 1) << "the staged file is synced";
  EXPECT_GE(after.fsyncs, before.fsyncs + 1) << "the folder is synced after the rename";
  EXPECT_EQ(loadKnownSigners(book.string(), false), written);
  EXPECT_EQ(written.labelFor(kLower), "Harbour desk phone");

  // A change reads the book again: an entry another window added is kept.
  testing::writeText(book, "{\"" + kOther + "\": \"Desk\", \"" + kMixed + "\": \"Phone\"}");
  // The entry is stored under kMixed and forgotten through kLower. kOther was put in the file
  // behind the back of `written`, so its survival shows that the change started from the file.
  changeKnownSigners(book.string(), [](KnownSigners& signers) { signers.forget(kLower); });
  const KnownSigners left = loadKnownSigners(book.string(), false);
  EXPECT_EQ(left.size(), 1U);
  EXPECT_EQ(left.labelFor(kOther), "Desk");
}

TEST(KnownSignersTest, ADamagedBookOrAFailedWriteLeavesTheBookAsItWas) {
  testing::TempDir dir;
  const fs::path book = dir / "known-signers.json";
  const std::string damagedText = "{\"" + kLower + "\": \"Desk\",";
  testing::writeText(book, damagedText);
  EXPECT_THROW(changeKnownSigners(book.string(),
                                  [](KnownSigners& signers) { signers.remember(kOther, "X"); }),
               KnownSignersError);
  EXPECT_EQ(testing::readText(book), damagedText) << "a damaged book is never overwritten";

  const std::string goodText = "{\"" + kLower + "\": \"Desk\"}";
  // With a readable book in place, the next change gets past reading and fails at the sync
  // instead.
  testing::writeText(book, goodText);
  {
    // The fault lasts until the end of the block. The data sync comes before the rename, so when
    // it fails the old book is still under its name and only the staged file has to go.
    const testing::DataSyncFault fault(EIO);
    EXPECT_THROW(changeKnownSigners(book.string(),
                                    [](KnownSigners& signers) { signers.remember(kOther, "X"); }),
                 FileSystemError);
  }
  EXPECT_EQ(testing::readText(book), goodText);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"known-signers.json"})
      << "the staged file is gone";

  KnownSigners signers;
  // Edits in memory follow the same rules as parsing: a blank label or a short address is refused
  // before it could reach a file.
  EXPECT_THROW(signers.remember(kLower, " \t"), InvalidArgumentError);
  EXPECT_THROW(signers.remember("0x12", "Desk"), InvalidArgumentError);
}

}  // namespace
}  // namespace sigilmark::viewer
