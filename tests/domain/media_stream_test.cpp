// The building blocks of the streamed unlocks on their own: the package
// reader at its buffer boundaries and on files that are no packages, the
// staged output (nothing visible before commit, nothing left after a failure
// or a kill), and the threaded media pipeline (order, failures, shutdown).
#include "domain/export/media_stream.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"
#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "support/container_bytes.h"
#include "support/fork_child.h"
#include "support/package_writer.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace sigilmark::package {
namespace {

namespace fs = std::filesystem;
using testing::inChild;
using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a folder of its own, and many tests list it to look for leftovers, so a helper
// must not put extra files there.
class MediaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { crypto::init(); }
  const fs::path& dir() const { return _dir.path(); }
  std::string path(const std::string& name) const { return (_dir.path() / name).string(); }

 private:
  TempDir _dir;
};

// ---------------------------------------------------------------------------
// PackageReader

// Reads the whole source through next() with the given limits in turn.
Bytes readAllThroughNext(PackageReader& reader, const std::vector<std::size_t>& limits) {
  // An empty piece marks the end. `limits` must have at least one entry, as its size is the
  // divisor of the index. Pieces may be shorter than asked for, and each is copied before the next
  // call.
  Bytes out;
  for (std::size_t i = 0;; ++i) {
    const crypto::ByteView piece = reader.next(limits[i % limits.size()]);
    if (piece.empty()) {
      return out;
    }
    EXPECT_LE(piece.size(), limits[i % limits.size()]);
    out.insert(out.end(), piece.begin(), piece.end());
  }
}

// Each length is read from a file and from memory, and both must give back the same bytes.
TEST_F(MediaStreamTest, ReaderHandsOutEveryByteOnceAcrossItsBufferBoundaries) {
  // Lengths around the size of one read, and pieces that straddle it.
  constexpr std::size_t kRead = PackageReader::kReadBytes;
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> limits;
  };
  const Case cases[] = {
      {"empty", 0, {7}},
      {"one byte", 1, {1}},
      {"one read less one", kRead - 1, {kRead}},
      {"exactly one read", kRead, {kRead}},
      {"one read and one byte", kRead + 1, {1000, kRead}},
      {"frames across reads", 2 * kRead + 77, {32, 1024 * 1024, 32, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = testing::patternMedia(c.length, c.length);
    testing::writeFile(path("p.bin"), bytes);
    PackageReader fromFile = PackageReader::openFile(path("p.bin"));
    // Before the first read the hint is the whole length; after the last byte it has to be 0.
    EXPECT_EQ(fromFile.remainingHint(), c.length);
    EXPECT_EQ(readAllThroughNext(fromFile, c.limits), bytes);
    EXPECT_FALSE(fromFile.hasMore());
    EXPECT_EQ(fromFile.remainingHint(), 0u);

    PackageReader fromBytes = PackageReader::fromBytes(bytes);
    EXPECT_EQ(readAllThroughNext(fromBytes, c.limits), bytes);
  }
}

TEST_F(MediaStreamTest, ReaderMixesCopiesAndViewsAndTellsAShortPackage) {
  const Bytes bytes = testing::patternMedia(PackageReader::kReadBytes + 100, 3);
  testing::writeFile(path("p.bin"), bytes);
  // A read-ahead of 0 makes the reader fetch what is asked for instead of filling a buffer in
  // advance; the results must not differ.
  for (const std::size_t readAhead : {PackageReader::kReadBytes, std::size_t{0}}) {
    SCOPED_TRACE(readAhead);
    PackageReader reader = PackageReader::openFile(path("p.bin"), readAhead);
    Bytes head(14);
    ASSERT_TRUE(reader.readExact(head));
    EXPECT_EQ(head, Bytes(bytes.begin(), bytes.begin() + 14));
    const crypto::ByteView view = reader.next(50);
    // The view continues at byte 14, where the copy ended, and reaches to byte 64. Both ways of
    // reading share one position.
    EXPECT_EQ(Bytes(view.begin(), view.end()), Bytes(bytes.begin() + 14, bytes.begin() + 64));
    // kReadBytes + 36 bytes are left, more than one read, so a single readExact() has to go on
    // across a refill.
    Bytes rest(bytes.size() - 64);
    ASSERT_TRUE(reader.readExact(rest));
    EXPECT_EQ(rest, Bytes(bytes.begin() + 64, bytes.end()));
    Bytes more(1);
    // Running out of bytes is an answer, not an exception: one byte past the end gives false.
    EXPECT_FALSE(reader.readExact(more));
  }
}

TEST_F(MediaStreamTest, ReaderHoldsAWholeFrameBeforeHandingOutAnyOfIt) {
  // Frames (a head, then a body that ensure() must hold whole) back to back,
  // so that bodies straddle the end of the read buffer, and the last one is
  // cut short by a byte.
  constexpr std::size_t kRead = PackageReader::kReadBytes;
  constexpr std::size_t kHead = 32;
  struct Case {
    const char* name;
    std::size_t readAhead;
    std::size_t body;
    std::size_t frames;
  };
  const Case cases[] = {
      {"streaming, bodies of 1 MiB", kRead, 1024 * 1024, 9},
      {"streaming, bodies as large as the buffer", kRead, kRead, 3},
      {"exact reads, bodies as large as the buffer", 0, 64 * 1024, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte less than whole frames, so the last body is the one that ensure() must refuse.
    const Bytes bytes = testing::patternMedia(c.frames * (kHead + c.body) - 1, 9);
    testing::writeFile(path("p.bin"), bytes);
    for (const bool inMemory : {false, true}) {
      SCOPED_TRACE(inMemory ? "in memory" : "from a file");
      PackageReader reader = inMemory ? PackageReader::fromBytes(bytes)
                                      : PackageReader::openFile(path("p.bin"), c.readAhead);
      Bytes out;
      // Stops before the last frame, which is handled after the loop because its body is
      // incomplete.
      for (std::size_t frame = 0; frame + 1 < c.frames; ++frame) {
        Bytes head(kHead);
        ASSERT_TRUE(reader.readExact(head));
        out.insert(out.end(), head.begin(), head.end());
        // Has to succeed before any of the body is taken. The pieces handed out afterwards may
        // still be smaller than the body, hence the loop.
        ASSERT_TRUE(reader.ensure(c.body));
        for (std::size_t got = 0; got < c.body;) {
          const crypto::ByteView piece = reader.next(c.body - got);
          // An empty piece would leave `got` where it is and the loop would not end, so this check
          // is fatal.
          ASSERT_FALSE(piece.empty());
          out.insert(out.end(), piece.begin(), piece.end());
          got += piece.size();
        }
      }
      Bytes head(kHead);
      ASSERT_TRUE(reader.readExact(head));
      out.insert(out.end(), head.begin(), head.end());
      EXPECT_FALSE(reader.ensure(c.body)) << "the last body lacks a byte";
      // What the failed ensure() read is still handed out, once.
      for (crypto::ByteView piece = reader.next(c.body); !piece.empty();
           piece = reader.next(c.body)) {
        out.insert(out.end(), piece.begin(), piece.end());
      }
      // Comparing everything collected shows that the failed ensure() neither dropped nor repeated
      // the c.body - 1 bytes it had to work with.
      EXPECT_EQ(out, bytes);
    }
  }

  testing::writeFile(path("p.bin"), testing::patternMedia(2 * kRead, 9));
  PackageReader reader = PackageReader::openFile(path("p.bin"));
  // The file holds twice kRead, so this is not a shortage of data: a request beyond the buffer's
  // capacity is an error of the caller and throws instead of returning false.
  EXPECT_THROW((void)reader.ensure(kRead + 1), InvalidArgumentError);
}

TEST_F(MediaStreamTest, ReaderRefusesAnythingButARegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directory(path("folder"));
  struct Case {
    const char* name;
    std::string path;
    int errorCode;
    // True where the whole message is fixed. For a missing file the text after the path comes from
    // elsewhere, so only the beginning is compared.
    bool sentence;
  };
  const Case cases[] = {
      // A FIFO without a writer would block a plain open for ever.
      {"FIFO without a writer", path("pipe"), EINVAL, true},
      {"directory", path("folder"), EISDIR, true},
      {"character device", "/dev/null", EINVAL, true},
      {"missing", path("absent"), ENOENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens on another thread, so that a blocked open shows as a timeout. launch::async is needed:
    // a deferred call would not start until get(), and wait_for() would not report it as ready.
    auto opened = std::async(std::launch::async, [&] {
      try {
        PackageReader::openFile(c.path);
        return std::string("opened");
      } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorCode(), c.errorCode);
        EXPECT_EQ(error.path(), c.path);
        return std::string(error.message());
      }
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string message = opened.get();
    if (c.sentence) {
      EXPECT_EQ(message, "Could not open " + c.path + ": it is not a regular file.");
    } else {
      // rfind() with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(message.rfind("Could not open " + c.path + ": ", 0), 0u) << message;
    }
  }
}

// ---------------------------------------------------------------------------
// StagedMediaFile

struct StagingCase {
  const char* name;
  StagedMediaFile::Staging staging;
  MediaDurability durability;
  bool outputExists;
};

const StagingCase kStagings[] = {
    {"unnamed, temporary, new", StagedMediaFile::Staging::unnamedFirst, MediaDurability::temporary,
     false},
    {"unnamed, durable, replacing", StagedMediaFile::Staging::unnamedFirst,
     MediaDurability::durable, true},
    {"unnamed, temporary, replacing", StagedMediaFile::Staging::unnamedFirst,
     MediaDurability::temporary, true},
    {"named, durable, new", StagedMediaFile::Staging::named, MediaDurability::durable, false},
    {"named, temporary, replacing", StagedMediaFile::Staging::named, MediaDurability::temporary,
     true},
};

// Runs each staging twice, committed and abandoned, and looks at the folder before the commit and
// after the staged file is destroyed.
TEST_F(MediaStreamTest, StagedMediaAppearsWhole0600OnCommitAndNotAtAllWithout) {
  const Bytes media = testing::patternMedia(3 * 1024 * 1024 + 9, 4);
  const Bytes earlier(10, 0x55);
  for (const StagingCase& c : kStagings) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (commit ? ", committed" : ", abandoned"));
      const std::string output = path("media.bin");
      const auto expectEarlierOutput = [&] {
        if (c.outputExists) {
          EXPECT_EQ(readFile(output), earlier);
        }
      };
      if (c.outputExists) {
        testing::writeFile(output, earlier);
      }
      {
        // The inner scope ends the staged file's life before the checks below, since an
        // uncommitted file is cleaned up when its owner goes.
        StagedMediaFile staged(output, c.durability, c.staging);
        // This needs a temporary folder on a filesystem that offers unnamed files.
        EXPECT_EQ(staged.unnamed(), c.staging == StagedMediaFile::Staging::unnamedFirst);
        staged.write(crypto::ByteView(media).first(1000));
        staged.write(crypto::ByteView(media).subspan(1000));
        // Nothing new is visible before the commit: not the media, and for an
        // unnamed file not even a name.
        const std::size_t names = namesIn(dir()).size();
        // One name for an earlier output plus one for a named staging file: two for "named,
        // temporary, replacing", none for "unnamed, temporary, new".
        EXPECT_EQ(names, (c.outputExists ? 1u : 0u) + (staged.unnamed() ? 0u : 1u));
        expectEarlierOutput();
        if (commit) {
          staged.commit();
        }
      }
      if (commit) {
        EXPECT_EQ(readFile(output), media);
        // The staging name must be gone as well, so the output is the sole entry.
        EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"media.bin"});
        struct stat info {};
        ASSERT_EQ(::stat(output.c_str(), &info), 0);
        // The mask drops the file type bits. The mode must be 0600 for a replaced file too,
        // whatever the earlier one had.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
      } else {
        EXPECT_EQ(namesIn(dir()).size(), c.outputExists ? 1u : 0u);
        expectEarlierOutput();
      }
      // Clears the path for the next round; removing a file that does not exist is not an error.
      fs::remove(output);
    }
  }
}

TEST_F(MediaStreamTest, AnOrdinaryUserCommitsUnnamedMediaToo) {
  // Naming an unnamed file by its descriptor needs a privilege; an ordinary
  // user goes through the descriptor's /proc link instead.
  fs::permissions(dir(), fs::perms::all);
  const Bytes media = testing::patternMedia(5000, 7);
  const std::string output = path("media.bin");
  // Giving up privileges affects a whole process, so it happens in a child. The exit codes tell
  // the steps apart: 20 for the change of user, 21 for a file that was not unnamed.
  const int status = inChild([&] {
    if (!testing::asUnprivileged()) {
      return 20;
    }
    // The first round creates the output with three bytes, the second replaces it, so the media
    // found at the end proves that both commits worked.
    for (const bool replacing : {false, true}) {
      StagedMediaFile staged(output, MediaDurability::temporary);
      if (!staged.unnamed()) {
        return 21;
      }
      staged.write(replacing ? media : Bytes(3, 0x01));
      staged.commit();
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(output), media);
  EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"media.bin"});
}

TEST_F(MediaStreamTest, AProcessKilledMidWriteLeavesNoDecryptedByte) {
  const std::string output = path("media.bin");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must not return into the test framework, where it would run on as a second copy of
    // the test program; an exception ends it through _exit().
    try {
      StagedMediaFile staged(output, MediaDurability::temporary);
      const Bytes piece = testing::patternMedia(64 * 1024);
      staged.write(piece);
      // Tell the parent that media is staged, then keep writing until killed.
      ::kill(::getpid(), SIGSTOP);
      for (;;) {
        staged.write(piece);
      }
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  // WUNTRACED makes waitpid() return when the child stops itself, by which time a first piece has
  // been written. A child that failed earlier has exited, and the next check reports it.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // SIGKILL lets no destructor run, so the empty folder is due to the staged file having no name:
  // the kernel frees it with its last descriptor.
  EXPECT_TRUE(namesIn(dir()).empty());
}

TEST_F(MediaStreamTest, ACommitThatCannotTakeThePathLeavesNoStagingName) {
  for (const StagedMediaFile::Staging staging :
       {StagedMediaFile::Staging::unnamedFirst, StagedMediaFile::Staging::named}) {
    SCOPED_TRACE(static_cast<int>(staging));
    // A non-empty folder sits at the output path: no rename can replace it.
    const std::string output = path("media.bin");
    fs::create_directories(fs::path(output) / "inside");
    StagedMediaFile staged(output, MediaDurability::durable, staging);
    staged.write(testing::patternMedia(100));
    // `staged` is still alive during the checks that follow, so commit() itself has to remove a
    // staging name when it fails, without waiting for the destructor.
    EXPECT_THROW(staged.commit(), FileSystemError);
    EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"media.bin"});
    EXPECT_TRUE(fs::is_directory(output));
    fs::remove_all(output);
  }
}

TEST_F(MediaStreamTest, AFolderThatIsMissingIsAFileSystemError) {
  try {
    // The constructor already fails, before any media is written, and it does not create the
    // missing folder.
    StagedMediaFile staged(path("no/media.bin"), MediaDurability::temporary);
    FAIL() << "created";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorCode(), ENOENT);
  }
  EXPECT_TRUE(namesIn(dir()).empty());
}

// ---------------------------------------------------------------------------
// MediaPipeline

// Pushes `media` through `pipeline` in pieces of the given sizes in turn.
void pushMedia(MediaPipeline& pipeline, const Bytes& media, const std::vector<std::size_t>& sizes) {
  std::size_t done = 0;
  for (std::size_t i = 0; done < media.size(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], media.size() - done);
    const std::span<std::uint8_t> room = pipeline.reserve(size);
    ASSERT_EQ(room.size(), size);
    std::copy_n(media.begin() + static_cast<std::ptrdiff_t>(done), size, room.begin());
    pipeline.commit(size);
    done += size;
  }
}

TEST_F(MediaStreamTest, PipelineHashesAndDeliversEveryPieceInOrder) {
  // Enough media to cycle through every buffer several times, in pieces that
  // fill buffers exactly, leave room, or do not fit what room is left.
  constexpr std::size_t kMax = MediaPipeline::kMaxPieceBytes;
  // Three rounds through all kSlots buffers and a last one that is only partly filled.
  const Bytes media =
      testing::patternMedia(3 * MediaPipeline::kSlots * MediaPipeline::kSlotBytes + 12345, 8);
  const crypto::Digest32 expected = crypto::Sha256::digest(media);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"largest pieces", {kMax}},
      {"pieces that leave room", {kMax - 1, 3}},
      {"small and large", {16, kMax, 1000, 700 * 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      StagedMediaFile staged(path("media.bin"), MediaDurability::temporary);
      // Declared after the staged file it writes to, so it is destroyed first and its pointer
      // stays valid for as long as it lives.
      MediaPipeline pipeline(&staged, /*gatherInMemory=*/false);
      pushMedia(pipeline, media, c.sizes);
      // finish() comes before commit(), so that all writes are done and any failure is known by
      // the time the file gets its name.
      EXPECT_EQ(pipeline.finish(), expected);
      EXPECT_EQ(pipeline.writeFailure(), nullptr);
      staged.commit();
    }
    EXPECT_EQ(readFile(path("media.bin")), media);

    // Without a file the same pieces are gathered in memory, and the media is taken out after
    // finish().
    MediaPipeline inMemory(nullptr, /*gatherInMemory=*/true);
    pushMedia(inMemory, media, c.sizes);
    EXPECT_EQ(inMemory.finish(), expected);
    EXPECT_EQ(inMemory.takeMedia(), media);
  }
}

TEST_F(MediaStreamTest, PipelineOfNothingHashesTheEmptyInput) {
  // No piece is ever pushed: nothing can have failed, and the hash must be that of zero bytes.
  MediaPipeline pipeline(nullptr, /*gatherInMemory=*/true);
  EXPECT_EQ(pipeline.settle(), nullptr);
  EXPECT_EQ(pipeline.finish(), crypto::Sha256::digest({}));
  EXPECT_TRUE(pipeline.takeMedia().empty());
}

TEST_F(MediaStreamTest, PipelineRefusesAPieceLargerThanItsBuffersAllow) {
  MediaPipeline pipeline(nullptr, /*gatherInMemory=*/false);
  // The size is checked in reserve(), so the caller hears of it at once and on its own thread.
  EXPECT_THROW(pipeline.reserve(MediaPipeline::kMaxPieceBytes + 1), InvalidArgumentError);
}

TEST_F(MediaStreamTest, PipelineReportsTheFirstWriteFailureAndKeepsHashing) {
  // RLIMIT_FSIZE makes writes past 1 MiB fail with EFBIG (SIGXFSZ ignored);
  // set in a child so this process keeps its limits.
  const Bytes media = testing::patternMedia(6 * 1024 * 1024, 2);
  const crypto::Digest32 expected = crypto::Sha256::digest(media);
  const std::string output = path("media.bin");
  const int status = inChild([&] {
    if (!testing::limitFileSize(1024 * 1024)) {
      return 20;
    }
    StagedMediaFile staged(output, MediaDurability::temporary);
    MediaPipeline pipeline(&staged, /*gatherInMemory=*/false);
    // Most of the 6 MiB come after the first failed write. Pushing has to go on regardless,
    // without throwing or waiting for buffers that are never given back.
    pushMedia(pipeline, media, {MediaPipeline::kMaxPieceBytes});
    // settle() waits for every write before it answers.
    const std::exception_ptr settled = pipeline.settle();
    // Each check returns its own exit code, as the parent sees nothing but the child's status.
    if (!settled) {
      return 10;
    }
    try {
      std::rethrow_exception(settled);
    } catch (const FileSystemError& error) {
      if (error.errorCode() != EFBIG) {
        return 11;
      }
    }
    // The same first failure, and the hash of everything.
    if (pipeline.writeFailure() != settled) {
      return 12;
    }
    if (pipeline.finish() != expected) {
      return 13;
    }
    return pipeline.writeFailure() == settled ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(namesIn(dir()).empty());
}

TEST_F(MediaStreamTest, PipelineDestroyedMidStreamStopsItsThreads) {
  // Abandoned with buffers queued, with a piece reserved but not committed,
  // and after settle(): each must end without hanging or writing on.
  const Bytes media = testing::patternMedia(5 * MediaPipeline::kSlotBytes, 6);
  struct Case {
    const char* name;
    // Brings the pipeline into the state in which it is abandoned; finish() is not called in any
    // of them.
    std::function<void(MediaPipeline&)> leave;
  };
  const Case cases[] = {
      {"queued", [&](MediaPipeline& p) { pushMedia(p, media, {MediaPipeline::kMaxPieceBytes}); }},
      {"reserved",
       [&](MediaPipeline& p) {
         pushMedia(p, media, {MediaPipeline::kMaxPieceBytes});
         p.reserve(100);
       }},
      {"settled",
       [&](MediaPipeline& p) {
         pushMedia(p, media, {1000});
         EXPECT_EQ(p.settle(), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs on another thread so that a pipeline whose threads do not end shows as a timeout.
    auto ended = std::async(std::launch::async, [&] {
      StagedMediaFile staged(path("media.bin"), MediaDurability::temporary);
      {
        MediaPipeline pipeline(&staged, /*gatherInMemory=*/false);
        // The pipeline is destroyed at the end of this scope, while the staged file is still there
        // for writes in progress.
        c.leave(pipeline);
      }
      // The staged file is not committed: it goes with its owner.
    });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Passes on an exception thrown on the other thread, which would otherwise go unnoticed.
    ended.get();
    EXPECT_TRUE(namesIn(dir()).empty());
  }
}

}  // namespace
}  // namespace sigilmark::package
