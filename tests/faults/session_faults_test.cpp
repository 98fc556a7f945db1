// Faults from outside the program while a session works: a full disk during
// an unlock and during a save, a package file cut or overwritten while it is
// being streamed, the temporary folder taken away mid-unlock, a save location
// that cannot be written, and a key derivation too long to ever finish. Each
// must end in a clear failure, leave no partial media anywhere, and leave a
// session that still works.
//
// Tests run as root, where permission bits do not stop writes. A read-only
// save location is made two ways that hold for root too: a path below a
// regular file (ENOTDIR), and a read-only directory written by a forked child
// that dropped to an unprivileged user first.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/worker.h"
#include "core/errors.h"
#include "domain/export/media_stream.h"
#include "support/container_bytes.h"
#include "support/fork_child.h"
#include "support/package_writer.h"
#include "support/process_limits.h"
#include "support/session_harness.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using testing::failedWith;
using testing::inChild;
using testing::liftFileSizeLimit;
using testing::limitFileSize;
using testing::namesIn;
using testing::PackageRecipe;
using testing::readFile;
using testing::SealedPackage;
using testing::TempDir;
using testing::writeFile;
using Bytes = std::vector<std::uint8_t>;

const std::string kKey = PackageRecipe{}.key;
constexpr std::uint32_t kChunk = 64 * 1024;
constexpr std::size_t kMediaBytes = 3 * 1024 * 1024;

// A FileSystemError carrying `errorCode` (any code when 0).
bool fileSystemFailure(const std::exception_ptr& failure, int errorCode = 0) {
  if (!failure) {
    return false;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const FileSystemError& error) {
    return errorCode == 0 || error.errorCode() == errorCode;
  } catch (...) {
    return false;
  }
}

class SessionFaultsTest : public ::testing::Test, public testing::SessionHarness {
 protected:
  static PackageRecipe specFor(int version) {
    PackageRecipe spec;
    spec.version = version;
    spec.plainChunkBytes = kChunk;
    return spec;
  }

  // Seals `media` and writes the package; returns what was sealed.
  SealedPackage writePackage(const PackageRecipe& spec, const Bytes& media) {
    SealedPackage sealed = testing::sealPackage(spec, media);
    writeFile(packagePath(), sealed.bytes);
    return sealed;
  }

  fs::path packagePath() const { return work / "package.dvnproof"; }

  std::exception_ptr open() { return SessionHarness::open(packagePath().string()); }
  std::exception_ptr unlock(const std::string& key = kKey) { return SessionHarness::unlock(key); }
  std::exception_ptr save(const fs::path& path) { return SessionHarness::save(path.string()); }

  // Regular files anywhere under the temporary folder (media, staging files).
  std::size_t filesUnderTmp() const { return tmp.filesBelow(); }
  std::vector<std::string> namesInWork() const { return namesIn(work.path()); }

  // Unlocks the package as it stands now and checks the media that comes out.
  bool unlocksTo(const Bytes& media) {
    return unlock() == nullptr && session->verified() && !session->error() &&
           readFile(session->verified()->mediaPath) == media;
  }

  // Writes a package of `version` holding `media`, opens and unlocks it.
  bool openAndUnlock(int version, const Bytes& media) {
    writePackage(specFor(version), media);
    return open() == nullptr && unlocksTo(media);
  }
};

// ---------------------------------------------------------------------------
// A full disk

TEST_F(SessionFaultsTest, FullDiskDuringAnUnlockFailsCleanlyAndTheSessionRecovers) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    const Bytes media = testing::patternMedia(kMediaBytes, 7);
    writePackage(specFor(version), media);
    ASSERT_EQ(open(), nullptr);

    const int status = inChild([&] {
      if (!limitFileSize(256 * 1024)) {
        return 20;
      }
      const std::exception_ptr failure = unlock();
      if (!fileSystemFailure(failure, EFBIG)) {
        return 10;
      }
      if (session->busy() || session->verified() || session->error()) {
        return 11;
      }
      if (filesUnderTmp() != 0) {
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
          std::fprintf(
              stderr, "left behind: %s (%ju bytes)\n", entry.path().c_str(),
              entry.is_regular_file() ? static_cast<std::uintmax_t>(entry.file_size()) : 0);
        }
        return 12;
      }
      liftFileSizeLimit();
      return unlocksTo(media) ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    // What the child's session unlocked in the end is the child's to keep.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      fs::remove_all(entry.path());
    }
  }
}

TEST_F(SessionFaultsTest, FullDiskDuringASaveKeepsTheOldFileAndTheMedia) {
  const Bytes media = testing::patternMedia(kMediaBytes, 8);
  ASSERT_TRUE(openAndUnlock(2, media));
  const fs::path destination = work / "saved.bin";
  writeFile(destination, Bytes{'o', 'l', 'd'});

  const int status = inChild([&] {
    if (!limitFileSize(1024 * 1024)) {
      return 20;
    }
    if (!fileSystemFailure(save(destination), EFBIG)) {
      return 10;
    }
    if (readFile(destination) != Bytes{'o', 'l', 'd'}) {
      return 11;  // the destination never holds a partial copy
    }
    if (namesInWork() != std::vector<std::string>{"package.dvnproof", "saved.bin"}) {
      return 12;  // nor does a staging file stay beside it
    }
    if (!session->verified() || readFile(session->verified()->mediaPath) != media) {
      return 13;
    }
    liftFileSizeLimit();
    if (save(destination) != nullptr || readFile(destination) != media) {
      return 14;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------
// The package file changes while it is streamed

TEST_F(SessionFaultsTest, APackageCutOrOverwrittenMidStreamFailsAndLeavesNothing) {
  // The unlock reads the package PackageReader::kReadBytes at a time, so the
  // change must land beyond what it may already hold when the first progress
  // report (after 1 MiB of media) changes the file: two reads further on.
  constexpr std::size_t kLater =
      1 + (2 * package::PackageReader::kReadBytes + 1024 * 1024) / kChunk;
  constexpr std::size_t kStreamedMedia = (kLater + 16) * kChunk;
  struct Case {
    const char* name;
    // Changes the package file in place; gets the frame offsets of the seal.
    std::function<void(const fs::path&, const SealedPackage&)> change;
  };
  const Case cases[] = {
      {"cut in the middle of a later chunk",
       [](const fs::path& path, const SealedPackage& sealed) {
         fs::resize_file(path, sealed.frameOffsets.at(kLater) + 100);
       }},
      {"cut to nothing",
       [](const fs::path& path, const SealedPackage&) { fs::resize_file(path, 0); }},
      {"a later chunk overwritten",
       [](const fs::path& path, const SealedPackage& sealed) {
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(sealed.frameOffsets.at(kLater) + 40));
         file.write("garbage!", 8);
       }},
      {"a later frame length made huge",
       [](const fs::path& path, const SealedPackage& sealed) {
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(sealed.frameOffsets.at(kLater)));
         file.write("\x7f\xff\xff\xff", 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes media = testing::patternMedia(kStreamedMedia, 9);
    const SealedPackage sealed = writePackage(specFor(2), media);
    ASSERT_EQ(open(), nullptr);

    // Progress is reported about once per MiB of media: the first report
    // after the start comes when chunk 16 is done, long before chunk kLater.
    bool changed = false;
    const auto listener = session->addProgressListener([&] {
      const auto& progress = session->progress();
      if (!changed && progress && progress->stage == ProgressStage::decrypt && progress->done > 0) {
        changed = true;
        c.change(packagePath(), sealed);
      }
    });
    const std::exception_ptr failure = unlock();
    session->removeProgressListener(listener);

    EXPECT_TRUE(changed);
    EXPECT_EQ(failure, nullptr) << "a package fault is shown, not passed on";
    EXPECT_TRUE(session->error().has_value());
    EXPECT_FALSE(session->verified());
    EXPECT_FALSE(session->busy());
    // Nothing unverified is left; what may stay is the authentic part of the
    // media before the first damage, kept aside to be saved on request:
    // exactly that many whole chunks of the media, nothing after.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      if (!entry.is_regular_file()) {
        continue;
      }
      EXPECT_TRUE(session->hasAuthenticPart()) << entry.path();
      EXPECT_EQ(entry.path().filename().string().rfind("authentic-", 0), 0u) << entry.path();
      const Bytes kept = readFile(entry.path());
      EXPECT_EQ(kept.size() % kChunk, 0u);
      EXPECT_TRUE(kept.size() <= (kLater - 1) * kChunk &&
                  std::equal(kept.begin(), kept.end(), media.begin()));
    }
    EXPECT_LE(filesUnderTmp(), 1u);

    // Put back whole, the same package opens and unlocks.
    writeFile(packagePath(), sealed.bytes);
    ASSERT_EQ(open(), nullptr);
    EXPECT_TRUE(unlocksTo(media));
  }
}

// ---------------------------------------------------------------------------
// The temporary folder goes away

TEST_F(SessionFaultsTest, TheUnlockDirectoryRemovedMidUnlockFailsAndTheNextUnlockWorks) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    const Bytes media = testing::patternMedia(kMediaBytes, 10);
    PackageRecipe spec = specFor(version);
    spec.iterations = 2000;  // long enough to report key-derivation progress
    writePackage(spec, media);
    ASSERT_EQ(open(), nullptr);

    // Version 1 writes its media only once the whole payload is judged, so
    // the folder goes during key derivation; version 2 stages its media as it
    // goes, so the folder goes while chunks are being written.
    const ProgressStage stage = version == 1 ? ProgressStage::deriveKey : ProgressStage::decrypt;
    bool removed = false;
    const auto listener = session->addProgressListener([&] {
      const auto& progress = session->progress();
      if (!removed && progress && progress->stage == stage && progress->done > 0) {
        removed = true;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
          fs::remove_all(entry.path());
        }
      }
    });
    const std::exception_ptr failure = unlock();
    session->removeProgressListener(listener);

    EXPECT_TRUE(removed);
    EXPECT_TRUE(fileSystemFailure(failure, ENOENT));
    EXPECT_FALSE(session->verified());
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(filesUnderTmp(), 0u);
    EXPECT_TRUE(unlocksTo(media));
  }
}

TEST_F(SessionFaultsTest, AMissingTemporaryFolderIsPassedOnAndTheSessionRecovers) {
  const Bytes media = testing::patternMedia(1000, 11);
  writePackage(specFor(2), media);
  ASSERT_EQ(open(), nullptr);
  const fs::path gone = tmp / "gone";
  ::setenv("TMPDIR", gone.c_str(), 1);
  EXPECT_TRUE(fileSystemFailure(unlock()));
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->verified());
  EXPECT_FALSE(fs::exists(gone));
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  EXPECT_TRUE(unlocksTo(media));
}

// ---------------------------------------------------------------------------
// A save location that cannot be written

TEST_F(SessionFaultsTest, SavingBelowARegularFileFailsAndASaveElsewhereWorks) {
  const Bytes media = testing::patternMedia(5000, 12);
  ASSERT_TRUE(openAndUnlock(1, media));
  const fs::path notADirectory = work / "file";
  writeFile(notADirectory, Bytes{'x'});

  EXPECT_TRUE(fileSystemFailure(save(notADirectory / "out.bin"), ENOTDIR));
  EXPECT_EQ(readFile(notADirectory), Bytes{'x'});
  EXPECT_EQ(namesInWork(), (std::vector<std::string>{"file", "package.dvnproof"}));
  EXPECT_EQ(save(work / "out.bin"), nullptr);
  EXPECT_EQ(readFile(work / "out.bin"), media);
}

TEST_F(SessionFaultsTest, ANameAsLongAsTheFileSystemAllowsCanBeSavedTo) {
  // The copy is staged beside the destination; its name must not grow with
  // the destination's, or the longest names the user may pick fail.
  const Bytes media = testing::patternMedia(5000, 15);
  ASSERT_TRUE(openAndUnlock(2, media));
  const long longest = ::pathconf(work.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 8);
  const fs::path destination =
      work / (std::string(static_cast<std::size_t>(longest) - 4, 'm') + ".bin");
  EXPECT_EQ(save(destination), nullptr);
  EXPECT_EQ(readFile(destination), media);
  EXPECT_EQ(namesInWork().size(), 2u) << "no staging file stays behind";
}

TEST_F(SessionFaultsTest, SavingIntoAReadOnlyFolderFailsForAnUnprivilegedUser) {
  const Bytes media = testing::patternMedia(5000, 13);
  ASSERT_TRUE(openAndUnlock(2, media));
  const fs::path folder = work / "read-only";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);

  const int status = inChild([&] {
    // The unprivileged child must still reach the media it copies and the
    // folder it copies to.
    const fs::path mediaPath = session->verified()->mediaPath;
    for (const fs::path& p : {tmp.path(), mediaPath.parent_path(), work.path()}) {
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(mediaPath, fs::perms::others_read, fs::perm_options::add);
    if (!testing::asUnprivileged()) {
      return 20;
    }
    if (!fileSystemFailure(save(folder / "out.bin"), EACCES)) {
      return 10;
    }
    return fs::is_empty(folder) ? 0 : 11;
  });
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(save(folder / "out.bin"), nullptr);
  EXPECT_EQ(readFile(folder / "out.bin"), media);
}

// ---------------------------------------------------------------------------
// A key derivation that would never finish

TEST_F(SessionFaultsTest, HugeIterationCountsAreReportedWholeAndCancelCleanly) {
  const std::int64_t counts[] = {std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max(),
                                 std::int64_t{1} << 31, (std::int64_t{1} << 32) + 1};
  for (const int version : {1, 2}) {
    for (const std::int64_t count : counts) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", count " << count);
      PackageRecipe spec = specFor(version);
      spec.editMeta = [count](nlohmann::json& meta) { meta["kdf"]["iterations"] = count; };
      writePackage(spec, testing::patternMedia(1000, 14));
      ASSERT_EQ(open(), nullptr);

      std::optional<OperationProgress> first;
      const auto listener = session->addProgressListener([&] {
        if (!first && session->progress()) {
          first = session->progress();
          session->cancel();
        }
      });
      const std::exception_ptr failure = unlock();
      session->removeProgressListener(listener);

      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(first->stage, ProgressStage::deriveKey);
      EXPECT_EQ(first->total, static_cast<std::uint64_t>(count));
      EXPECT_TRUE(failedWith<CancelledError>(failure));
      EXPECT_FALSE(session->busy());
      EXPECT_FALSE(session->error());
      EXPECT_TRUE(session->preview());
      EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
  }
}

}  // namespace
}  // namespace sigilmark::viewer
