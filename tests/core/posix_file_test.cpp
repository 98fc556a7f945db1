/*
 * Checks error texts, descriptor ownership, folder syncing and the linking of unnamed files
 * against the real kernel. Ownership is judged from outside: the tests keep the raw descriptor
 * numbers and ask whether they are still open after a move, release or close. The syncing and
 * linking calls return 0 or an errno value, which the tests compare with codes such as ENOENT and
 * EEXIST. Where the file system refuses unnamed files, the linking test skips itself.
 */
#include "core/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace sigilmark::posix {
namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing. The answer is about the
// number, not the file: a closed number can be handed out again, so nothing may open a descriptor
// between the close and this check.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(PosixFileTest, FileErrorsReadCouldNotActionPathReason) {
  struct Case {
    const char* action;
    std::string path;
    int code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"open", "a/b.bin", ENOENT, "Could not open a/b.bin: No such file or directory."},
      {"write", "out.mp4", ENOSPC, "Could not write out.mp4: No space left on device."},
      {"create a folder in", "/x", EACCES, "Could not create a folder in /x: Permission denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const FileSystemError error = fileError(c.action, c.path, c.code);
    EXPECT_EQ(std::string(error.message()), c.expected);
    EXPECT_EQ(error.path(), c.path);
    EXPECT_EQ(error.errorCode(), c.code);
  }
  EXPECT_THROW(throwFileError("read", "x", EIO), FileSystemError);
}

TEST(PosixFileTest, DescriptorClosesOnceAndMovesOwnership) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const int readEnd = pipeEnds[0];
  const int writeEnd = pipeEnds[1];
  {
    // Ownership goes to `second` by move construction and to `third` by move assignment; the
    // descriptor must stay open through both.
    FileDescriptor first(readEnd);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), readEnd);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(isOpen(readEnd));
    EXPECT_EQ(third.close(), 0);
    EXPECT_FALSE(isOpen(readEnd));
    EXPECT_EQ(third.close(), 0);  // nothing left to close
  }
  {
    FileDescriptor owner(writeEnd);
    const int released = owner.release();
    EXPECT_EQ(released, writeEnd);
  }
  EXPECT_TRUE(isOpen(writeEnd));  // released, so not closed by the guard
  ::close(writeEnd);
  {
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    FileDescriptor a(pipeEnds[0]);
    FileDescriptor b(pipeEnds[1]);
    a = std::move(b);  // closes what `a` held
    EXPECT_FALSE(isOpen(pipeEnds[0]));
    EXPECT_TRUE(isOpen(pipeEnds[1]));
  }
  // `a` took this end over from `b`, and its destructor closed it at the end of the block.
  EXPECT_FALSE(isOpen(pipeEnds[1]));
}

TEST(PosixFileTest, ParentFolderAndFolderSync) {
  EXPECT_EQ(parentFolder("name.mp4"), ".");
  EXPECT_EQ(parentFolder("dir/name.mp4"), "dir");
  EXPECT_EQ(parentFolder("/name.mp4"), "/");

  testing::TempDir dir;
  EXPECT_EQ(syncFolder(dir.path().string()), 0);
  // The named entry need not exist, only the folder that would hold it. Below, that folder is
  // missing too, hence ENOENT.
  EXPECT_EQ(syncParentFolder((dir / "not-yet-there").string()), 0);
  EXPECT_EQ(syncFolder((dir / "missing").string()), ENOENT);
  EXPECT_EQ(syncParentFolder((dir / "missing" / "name").string()), ENOENT);
}

TEST(PosixFileTest, UnnamedFilesGetANameOnlyWhenLinked) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  // O_TMPFILE takes a folder and makes a file without a name in it. Adding O_EXCL would forbid the
  // linking below.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    ASSERT_TRUE(refusesUnnamedFiles(errno)) << errnoText(errno);
    GTEST_SKIP() << "no unnamed files on this file system";
  }
  FileDescriptor file(fd);
  ASSERT_EQ(::write(file.get(), "media", 5), 5);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  const std::string taken = (dir / "taken").string();
  ::close(::open(taken.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // Linking must not replace an existing file: `taken` stays at 0 bytes, and the same descriptor
  // can still be linked under another name.
  EXPECT_EQ(linkUnnamedFile(file.get(), taken), EEXIST);
  EXPECT_EQ(std::filesystem::file_size(taken), 0u);

  const std::string name = (dir / ("media-" + randomSuffix(folder))).string();
  EXPECT_EQ(linkUnnamedFile(file.get(), name), 0);
  EXPECT_EQ(std::filesystem::file_size(name), 5u);
}

TEST(PosixFileTest, RandomSuffixesAreTwelveHexDigits) {
  const std::string first = randomSuffix(".");
  const std::string second = randomSuffix(".");
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(PosixFileTest, OnlyFlagRefusalsCountAsNoUnnamedFiles) {
  for (const int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
    EXPECT_TRUE(refusesUnnamedFiles(error)) << errnoText(error);
  }
  for (const int error : {ENOENT, EACCES, EROFS, ENOSPC, ENOTDIR}) {
    EXPECT_FALSE(refusesUnnamedFiles(error)) << errnoText(error);
  }
}

}  // namespace
}  // namespace sigilmark::posix
