// Which output is pushed to the disk, and what happens when that fails.
// Media that is only shown is never synced; a saved copy is synced while it
// is written, in the background, so that the final sync is short. A sync
// that fails in the background must fail the save: the kernel reports a
// write-back error once per open file, so the final sync of the same file
// would not see it again and the save would read as a success.
//
// Linked with support/sync_faults, which counts fsync, fdatasync and
// sync_file_range calls and fails fdatasync on request.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"
#include "core/errors.h"
#include "core/posix_file.h"
#include "domain/export/media_stream.h"
#include "support/package_writer.h"
#include "support/session_harness.h"
#include "support/sync_faults.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "viewer/media_files.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using package::DescriptorWriter;
using package::MediaDurability;
using package::StagedMediaFile;
using testing::namesIn;
using testing::syncCalls;
using Bytes = std::vector<std::uint8_t>;

// Enough for write-back and more than one background sync.
constexpr std::size_t kMediaBytes = DescriptorWriter::kSyncBytes + 16 * 1024 * 1024 + 4321;
constexpr std::size_t kPieceBytes = 1024 * 1024;

const Bytes& media() {
  static const Bytes bytes = [] {
    // A pattern of period 251, so that no block repeats at a power of two.
    Bytes out(kMediaBytes);
    for (std::size_t i = 0; i < 251; ++i) {
      out[i] = static_cast<std::uint8_t>(i * 131 % 251);
    }
    for (std::size_t filled = 251; filled < out.size(); filled *= 2) {
      std::memcpy(out.data() + filled, out.data(), std::min(filled, out.size() - filled));
    }
    return out;
  }();
  return bytes;
}

// Pauses the writing, once a background sync is due, until one has started
// (for at most ten seconds), as it would on its own on an idle machine: on a
// loaded one the last pieces could otherwise all be written before the sync
// thread runs, and the final sync would rightly do the whole job.
class SyncPause {
 public:
  void afterWriting(std::uint64_t written) {
    if (_paused || written < DescriptorWriter::kSyncBytes) {
      return;
    }
    _paused = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (syncCalls().dataSyncs == _syncsBefore && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::uint64_t _syncsBefore = syncCalls().dataSyncs;
  bool _paused = false;
};

// Writes the media in pieces, pausing for a background sync with `awaitSync`.
void writeInPieces(package::MediaSink& sink, bool awaitSync) {
  SyncPause pause;
  const crypto::ByteView all(media());
  for (std::size_t at = 0; at < all.size(); at += kPieceBytes) {
    const std::size_t piece = std::min(kPieceBytes, all.size() - at);
    sink.write(all.subspan(at, piece));
    if (awaitSync) {
      pause.afterWriting(at + piece);
    }
  }
}

// The media as an unlock leaves it to be shown, in a folder of its own: the
// source of a save made after the unlock.
const fs::path& shownMedia() {
  static const testing::TempDir folder("sigilmark_durable_shown_");
  static const fs::path path = [] {
    const fs::path file = folder / "shown.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(media().data()),
               static_cast<std::streamsize>(media().size()));
    return file;
  }();
  return path;
}

// How each kind of output is written and put in place.
struct Output {
  const char* name;
  MediaDurability durability;
  std::function<void(const fs::path& destination)> writeAndCommit;
};

const Output kOutputs[] = {
    {"media to show", MediaDurability::temporary,
     [](const fs::path& destination) {
       StagedMediaFile staged(destination.string(), MediaDurability::temporary);
       writeInPieces(staged, false);
       staged.commit();
     }},
    {"media unlocked to a file to keep", MediaDurability::durable,
     [](const fs::path& destination) {
       StagedMediaFile staged(destination.string(), MediaDurability::durable);
       writeInPieces(staged, true);
       staged.commit();
     }},
    {"media unlocked into a save", MediaDurability::durable,
     [](const fs::path& destination) {
       media_files::PreparedSave save(destination.string(), media_files::SaveRules{});
       writeInPieces(save, true);
       static_cast<void>(save.commit(Progress{}));
     }},
    {"shown media saved as a copy", MediaDurability::durable,
     [](const fs::path& destination) {
       media_files::PreparedSave save(destination.string(), media_files::SaveRules{});
       const posix::FileDescriptor source(::open(shownMedia().c_str(), O_RDONLY | O_CLOEXEC));
       ASSERT_TRUE(source.valid());
       auto pause = std::make_shared<SyncPause>();
       Progress progress;
       progress.report = [pause](ProgressStage, std::uint64_t done, std::uint64_t) {
         pause->afterWriting(done);
       };
       save.copyFrom(source.get(), shownMedia().string(), progress);
       static_cast<void>(save.commit(Progress{}));
     }},
};

testing::SyncCalls callsSince(const testing::SyncCalls& before) {
  const testing::SyncCalls now = syncCalls();
  return {now.fsyncs - before.fsyncs, now.dataSyncs - before.dataSyncs,
          now.writebacks - before.writebacks};
}

class DurableWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { crypto::init(); }
  testing::TempDir dir;
};

TEST_F(DurableWriteTest, KeptMediaIsSyncedWhileWrittenAndShownMediaNever) {
  for (const Output& output : kOutputs) {
    SCOPED_TRACE(output.name);
    const fs::path destination = dir / "out.bin";
    fs::remove(destination);
    const testing::SyncCalls before = syncCalls();
    output.writeAndCommit(destination);
    const testing::SyncCalls calls = callsSince(before);
    EXPECT_EQ(testing::readFile(destination), media());
    if (output.durability == MediaDurability::temporary) {
      EXPECT_EQ(calls.fsyncs + calls.dataSyncs + calls.writebacks, 0U);
    } else {
      EXPECT_GE(calls.writebacks, kMediaBytes / DescriptorWriter::kWritebackBytes);
      EXPECT_GE(calls.dataSyncs, 1U) << "nothing was synced before the end";
      EXPECT_GE(calls.fsyncs, 1U) << "the end was not synced";
    }
  }
}

TEST_F(DurableWriteTest, ABackgroundSyncThatFailsFailsTheSaveAndLeavesTheDestinationAsItWas) {
  for (const Output& output : kOutputs) {
    if (output.durability != MediaDurability::durable) {
      continue;
    }
    SCOPED_TRACE(output.name);
    const fs::path destination = dir / "out.bin";
    std::ofstream(destination) << "keep me";
    const std::vector<std::string> before = namesIn(dir.path());
    int error = 0;
    {
      const testing::DataSyncFault fault(EIO);
      try {
        output.writeAndCommit(destination);
      } catch (const FileSystemError& e) {
        error = e.errorCode();
        EXPECT_NE(std::string(e.message()).find(destination.string()), std::string::npos)
            << e.message();
      }
    }
    EXPECT_EQ(error, EIO) << "the save did not fail with the sync's error";
    EXPECT_TRUE(testing::readText(destination) == "keep me") << "the destination changed";
    EXPECT_EQ(namesIn(dir.path()), before);
  }
}

// The same through the session: an unlock alone syncs nothing, an unlock
// told where its media will be saved syncs that copy, and only it.
class SessionSyncTest : public ::testing::Test, public testing::SessionHarness {};

TEST_F(SessionSyncTest, OnlyTheSavedCopyOfAnUnlockIsSynced) {
  testing::PackageRecipe recipe;
  const std::string_view content(reinterpret_cast<const char*>(media().data()), media().size());
  const fs::path destination = work / "saved.bin";
  for (const int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    recipe.version = version;
    ASSERT_EQ(open(writePackage("p.dvnproof", recipe, content)), nullptr);

    testing::SyncCalls before = syncCalls();
    ASSERT_EQ(unlock(recipe.key), nullptr);
    testing::SyncCalls calls = callsSince(before);
    EXPECT_EQ(calls.fsyncs + calls.dataSyncs + calls.writebacks, 0U) << "shown media was synced";

    UnlockOptions options;
    options.saveTo = destination.string();
    before = syncCalls();
    ASSERT_EQ(testing::awaitInline(
                  [&](auto done) { session->unlock(recipe.key, done, std::move(options)); }),
              nullptr);
    ASSERT_EQ(save(destination.string()), nullptr);
    calls = callsSince(before);
    EXPECT_GE(calls.writebacks, 1U) << "the copy was not written back as it came";
    EXPECT_GE(calls.fsyncs, 1U) << "the copy was not synced";
    EXPECT_EQ(testing::readFile(destination), media());
    fs::remove(destination);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
