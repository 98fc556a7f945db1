// An unlock told where its media will be saved (UnlockOptions::saveTo): the
// media goes straight into the destination's staging file and only the save
// of that same path puts it in place. The save lands byte for byte as a copy
// would; every failure before it leaves the destination as it was; and where
// the staging file cannot be set up, the session goes the usual way, so the
// save fails exactly as it does without the option.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "domain/export/unlock_key_note.h"
#include "support/package_writer.h"
#include "support/session_harness.h"
#include "support/test_files.h"
#include "support/test_workers.h"
#include "viewer/media_files.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using testing::PackageRecipe;

// openPackage leaves the recipe's key alone, so this has to equal the key PackageRecipe uses by
// default. If they differ, every unlock here fails.
constexpr const char* kKey = "harbour-wall-4417";

// The values repeat every 251 bytes, a length that does not divide a 64 KiB chunk: 65536 % 251 =
// 25, so the second chunk starts with 25 * 131 % 251 = 12 where the first starts with 0. Chunks
// that are swapped, repeated or lost therefore change the text.
std::string patternText(std::size_t length) {
  std::string media(length, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) {
    media[i] = static_cast<char>(i * 131 % 251);
  }
  return media;
}

// Keeps zero bytes, which the pattern contains from its first position on, so the result compares
// with the media over its full length.
std::string readText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = testing::readFile(path);
  return {bytes.begin(), bytes.end()};
}

// The harness brings the session, the work folder and the usual open, unlock and save. Added here
// are packages of either version and an unlock that names its destination.
class SessionSaveStagingTest : public ::testing::Test, public testing::SessionHarness {
 protected:
  // A package of `media`, opened.
  std::string openPackage(int version, const std::string& content, bool corrupt = false) {
    PackageRecipe spec;
    spec.version = version;
    spec.plainChunkBytes = 64 * 1024;
    const std::string path = writePackage("p.dvnproof", spec, content);
    if (corrupt) {
      // Opened for reading and writing so that the package is not truncated; one byte, the seventh
      // from the end, is overwritten. The stream closes with this block, which puts the change on
      // disk before the package is opened.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(-7, std::ios::end);
      file.put('\x5a');
    }
    // Opening succeeds even for a corrupt package; the damage only shows when it is unlocked.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(open(path), nullptr);
    return path;
  }

  // Returns the failure instead of throwing it, null meaning that the unlock reported none. The
  // options are moved into the call, so they serve one unlock only.
  std::exception_ptr unlockFor(const std::string& key, const std::string& saveTo) {
    UnlockOptions options;
    options.saveTo = saveTo;
    return testing::awaitInline([&](auto done) { session->unlock(key, done, std::move(options)); });
  }

  // 1,052,897 bytes, or 16 chunks of 64 KiB and a last one of 4321 bytes, so the tests cover a
  // partial final chunk as well as full ones.
  const std::string media = patternText(1024 * 1024 + 4321);
};

TEST_F(SessionSaveStagingTest, TheSaveOfTheStagedPathLandsByteForByte) {
  struct Case {
    const char* name;
    // Puts what was there before at the destination; false when nothing was.
    std::function<bool(const fs::path& destination, const fs::path& folder)> before;
  };
  const Case cases[] = {
      {"new file", [](const fs::path&, const fs::path&) { return false; }},
      {"replacing a file with mode 0640",
       [](const fs::path& destination, const fs::path&) {
         std::ofstream(destination) << "older";
         fs::permissions(destination, fs::perms(0640));
         return true;
       }},
      {"replacing a link, not what it points at",
       [](const fs::path& destination, const fs::path& folder) {
         std::ofstream(folder / "linked.txt") << "linked";
         fs::create_symlink(folder / "linked.txt", destination);
         return true;
       }},
  };
  for (const int version : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", version " << version);
      fs::remove_all(work.path());
      fs::create_directories(work.path());
      const fs::path destination = work / "out.bin";
      // Runs before the status and the names are recorded, because what it creates belongs to the
      // state the unlock must leave alone.
      const bool existed = c.before(destination, work.path());
      // symlink_status looks at the link itself; status would follow it and report the file behind
      // it. With nothing there, it gives the type not_found.
      const fs::file_status statusBefore = fs::symlink_status(destination);
      openPackage(version, media);
      const std::vector<std::string> namesBefore = testing::namesIn(work.path());

      ASSERT_EQ(unlockFor(kKey, destination.string()), nullptr);
      ASSERT_TRUE(session->verified());
      EXPECT_EQ(session->verified()->mediaPath, "") << "nothing to show";
      EXPECT_EQ(tmp.filesBelow(), 0u) << "the media went to the destination's folder only";
      EXPECT_EQ(testing::namesIn(work.path()), namesBefore) << "unnamed until the save";
      EXPECT_EQ(fs::symlink_status(destination).type(), statusBefore.type());

      ASSERT_EQ(save(destination.string()), nullptr);
      // EXPECT_TRUE on the comparison, because EXPECT_EQ would print a megabyte of binary text on
      // failure.
      EXPECT_TRUE(readText(destination) == media) << "not the media";
      // The flag tells whether the save replaced something. A link counts, although the file
      // behind it stays.
      EXPECT_EQ(session->lastSave(), (SavedMedia{destination.string(), existed}));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
      // The folder must hold what it held before plus, for a new file, the destination. A leftover
      // staging file would show up as an extra name.
      std::vector<std::string> expected = namesBefore;
      if (!existed) {
        expected.push_back("out.bin");
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(testing::namesIn(work.path()), expected);
      if (fs::exists(work / "linked.txt")) {
        EXPECT_EQ(readText(work / "linked.txt"), "linked");
      }
      // Chosen by the text of the case name, so the name has to keep "0640" for this check to run.
      // The new file takes over the mode of the one it replaces.
      if (std::string(c.name).find("0640") != std::string::npos) {
        EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640));
      }
    }
  }
}

TEST_F(SessionSaveStagingTest, ASaveElsewhereCopiesAndTheStagedPathStillCommits) {
  openPackage(2, media);
  const fs::path staged = work / "staged.bin";
  const fs::path elsewhere = work / "elsewhere.bin";
  ASSERT_EQ(unlockFor(kKey, staged.string()), nullptr);
  // Saving to another path first must neither use up the staged media nor put it in place; the
  // next two checks and the save after them depend on that.
  ASSERT_EQ(save(elsewhere.string()), nullptr);
  EXPECT_TRUE(readText(elsewhere) == media);
  EXPECT_FALSE(fs::exists(staged));
  ASSERT_EQ(save(staged.string()), nullptr);
  EXPECT_TRUE(readText(staged) == media);
  // Once committed, the media is still there for another copy.
  fs::remove(elsewhere);
  ASSERT_EQ(save(elsewhere.string()), nullptr);
  EXPECT_TRUE(readText(elsewhere) == media);
}

TEST_F(SessionSaveStagingTest, EveryFailureBeforeTheCommitLeavesTheDestinationAsItWas) {
  struct Case {
    const char* name;
    bool corrupt;
    const char* key;
    // Runs what follows a successful unlock; null when the unlock itself fails.
    std::function<void(SessionSaveStagingTest& test, const fs::path& destination)> after;
  };
  const Case cases[] = {
      {"wrong key", false, "wrong", nullptr},
      {"corrupt last chunk", true, kKey, nullptr},
      {"cancelled unlock", false, kKey, nullptr},
      {"no save: the session ends (a cancelled date stamp)", false, kKey,
       [](SessionSaveStagingTest& test, const fs::path&) { test.session.reset(); }},
      {"the next unlock", false, kKey,
       [](SessionSaveStagingTest& test, const fs::path&) {
         // This unlock names no destination, so the staged media of the earlier one has to go
         // without leaving a name in the folder.
         EXPECT_EQ(test.unlock(kKey), nullptr);
       }},
      {"cancelled save", false, kKey,
       [](SessionSaveStagingTest& test, const fs::path& destination) {
         // Cancels at the first progress report, which comes while the save is running. The
         // listener is removed afterwards so that it cannot cancel the work of later cases.
         const auto cancelling = test.session->addProgressListener([&] { test.session->cancel(); });
         EXPECT_TRUE(testing::failedWith<CancelledError>(test.save(destination.string())));
         test.session->removeProgressListener(cancelling);
       }},
      {"target became a link to the package", false, kKey,
       [](SessionSaveStagingTest& test, const fs::path& destination) {
         // The swap happens after the unlock accepted the destination, so the save has to examine
         // the target again. Otherwise it would replace a link that leads to the open package.
         fs::remove(destination);
         fs::create_symlink(test.work / "p.dvnproof", destination);
         EXPECT_EQ(
             testing::messageOf<media_files::SaveTargetError>(test.save(destination.string())),
             "Refusing to save onto the open package " + destination.string() + ".");
       }},
  };
  for (const int version : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", version " << version);
      // The case that ends the session leaves none behind, and the following one needs a new
      // session.
      if (!session) {
        rebuild(inlineWorker);
      }
      fs::remove_all(work.path());
      fs::create_directories(work.path());
      const fs::path destination = work / "out.bin";
      std::ofstream(destination) << "keep me";
      openPackage(version, media, c.corrupt);
      const bool cancel = std::string(c.name) == "cancelled unlock";
      const auto cancelling = session->addProgressListener([&] {
        // Waits until some of the media has been decrypted, so the cancellation hits an unlock
        // that is already under way. For the other cases the listener does nothing.
        if (cancel && session->progress()->stage == ProgressStage::decrypt &&
            session->progress()->done > 0) {
          session->cancel();
        }
      });
      const std::vector<std::string> before = testing::namesIn(work.path());
      const std::exception_ptr failure = unlockFor(c.key, destination.string());
      // Removed before the follow-up runs, since that may destroy the session.
      session->removeProgressListener(cancelling);
      if (c.after) {
        ASSERT_EQ(failure, nullptr);
        c.after(*this, destination);
      } else {
        EXPECT_FALSE(session->verified());
        // An unlock can report its failure through the callback or through the session's error,
        // and either is accepted.
        EXPECT_TRUE(failure != nullptr || session->error());
      }
      // Only the case that swaps in a link ends with one. It must still lead to the package, which
      // shows that the refused save did not replace it.
      if (fs::is_symlink(destination)) {
        EXPECT_EQ(fs::read_symlink(destination), work / "p.dvnproof");
      } else {
        EXPECT_TRUE(readText(destination) == "keep me") << "the destination changed";
      }
      EXPECT_EQ(testing::namesIn(work.path()), before);
    }
  }
}

// The same save, with and without the option, fails the same way; the unlock
// itself succeeds either way.
TEST_F(SessionSaveStagingTest, WhereNoStagingFileCanBeSetUpTheSaveFailsAsItAlwaysDoes) {
  struct Case {
    const char* name;
    // Makes the situation and gives the destination.
    std::function<fs::path(const fs::path& folder, const std::string& package)> destination;
  };
  // Each destination rules out staging for another reason: no folder to write in, a folder in the
  // way, the package being read, or the note that holds the key.
  const Case cases[] = {
      {"missing folder",
       [](const fs::path& folder, const std::string&) { return folder / "gone/o.bin"; }},
      {"a folder",
       [](const fs::path& folder, const std::string&) {
         fs::create_directories(folder / "dir.bin");
         return folder / "dir.bin";
       }},
      {"the open package",
       [](const fs::path&, const std::string& package) { return fs::path(package); }},
      {"the unlock-key note",
       [](const fs::path& folder, const std::string&) {
         const fs::path note = folder / std::string(package::kUnlockKeyNoteFileName);
         std::ofstream(note) << kKey;
         return note;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the message of the first pass, the one without the option, for comparison in the
    // second. The order false, true in the loop below matters for that.
    std::optional<std::string> usual;
    for (const bool staged : {false, true}) {
      // Both passes start from the same empty folder and use the same destination path, so a path
      // inside a message cannot make the two differ.
      fs::remove_all(work.path());
      fs::create_directories(work.path());
      const std::string package = openPackage(2, media);
      const fs::path destination = c.destination(work.path(), package);
      const std::vector<std::string> before = testing::namesIn(work.path());
      ASSERT_EQ(staged ? unlockFor(kKey, destination.string()) : unlock(kKey), nullptr);
      ASSERT_TRUE(session->verified());
      // A media path is set only by the usual way, so this shows that the session fell back to it;
      // after a staged unlock the path is empty.
      EXPECT_NE(session->verified()->mediaPath, "") << "unlocked the usual way";
      const std::string failure = testing::messageOf<SigilmarkError>(save(destination.string()));
      EXPECT_EQ(testing::namesIn(work.path()), before);
      if (usual) {
        EXPECT_EQ(failure, *usual);
      } else {
        // Without this, two saves that both succeed would give equal texts and pass the
        // comparison.
        EXPECT_NE(failure, "no failure");
        usual = failure;
      }
    }
  }
}

}  // namespace
}  // namespace sigilmark::viewer
