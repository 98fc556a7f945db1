/*
 * Checks how verified media is saved to a chosen path, and how the temporary folders for unlocked
 * media are made and swept. SaveFixture lays out a package, its key note and a source file; a test
 * calls saveMediaCopy and compares the destination, the names around it and the protected files
 * with what was there before. Several tests use the progress callback to cancel, swap the target
 * or look for staging names during the copy, and others run the save in a forked child where a
 * seccomp filter or a file-size limit forces a fallback or a failure. The sweep tests fork owners
 * that have ended, wait unreaped or still run, because a folder's name carries its owner's process
 * id and start time.
 */
#include "viewer/media_files.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/posix_file.h"
#include "domain/export/unlock_key_note.h"
#include "support/expected_lines.h"
#include "support/fork_child.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace sigilmark::viewer::media_files {
namespace {

namespace fs = std::filesystem;
namespace expected = sigilmark::testing::expected;
using sigilmark::testing::inChild;
using sigilmark::testing::namesIn;
using sigilmark::testing::readFile;
using sigilmark::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on each run and a
  // mismatch can be reproduced.
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
  // goes on.
  ASSERT_TRUE(out.good()) << path;
}

Bytes textBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target. The type bits stay in the result so
  // that S_ISREG and S_ISDIR work on it; callers mask it when they want permissions.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

mode_t currentUmask() {
  // The umask can only be read by setting it, so it is 0 for a moment. It belongs to the whole
  // process: a file created by another thread in between would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Names in `dir` that a save stages under.
std::vector<std::string> stagingNamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const std::string& name : namesIn(dir)) {
    // Must match the prefix that saves really use, or the checks for leftovers would pass without
    // seeing anything. The fallback test, which expects to see such a name, would then fail.
    if (name.starts_with(".sigilmark-save-")) {
      names.push_back(name);
    }
  }
  return names;
}

// A folder with an open package, its key note and verified media to save.
class SaveFixture {
 public:
  // The default is 2,621,447 bytes, about 2.5 MiB: three steps of 1 MiB but less than one step of
  // 8 MiB. The fallback test tells the two ways of copying apart by this, and the file-size test
  // needs more than 1 MiB.
  explicit SaveFixture(std::size_t mediaBytes = (std::size_t{5} << 20) / 2 + 7)
      : _media(randomBytes(mediaBytes, 7)) {
    fs::create_directories(packageFolder());
    writeFile(packagePath(), textBytes("DVNPROOF package bytes"));
    writeFile(notePath(), textBytes("Unlock key: abc"));
    writeFile(sourcePath(), _media);
  }

  fs::path root() const { return _dir.path(); }
  fs::path packageFolder() const { return _dir / "inbox"; }
  fs::path packagePath() const { return packageFolder() / "clip.dvnproof"; }
  fs::path notePath() const { return packageFolder() / package::kUnlockKeyNoteFileName; }
  fs::path sourcePath() const { return _dir / "verified-1.mp4"; }
  const Bytes& media() const { return _media; }
  SaveRules rules() const { return SaveRules::forPackage(packagePath().string()); }

 private:
  TempDir _dir;
  // By default not a multiple of any buffer or chunk size.
  Bytes _media;
};

// What a save target is, made in `fixture` by `make`, which returns the
// destination path; `refusal` is the sentence expected (with "@" standing for
// the destination), or empty when the save must succeed.
struct TargetCase {
  const char* name;
  // Returns no value when the target cannot be made in this environment, and the test then skips
  // the case.
  std::function<std::optional<std::string>(const SaveFixture& fixture)> make;
  std::string refusal;
  // What SaveReport::replaced must say; it is read only for saves that succeed.
  bool replaced = false;
};

void bindSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict comparison leaves room for the closing zero that
  // strcpy writes, so a very long temporary path fails here instead of overrunning it.
  ASSERT_LT(path.string().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, path.c_str());
  // bind creates the socket's file, and closing the descriptor does not remove it, so the path
  // remains as a target.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(MediaFilesSaveTest, TargetsAreRefusedOrReplacedByTheRules) {
  const std::string packageRefusal = expected::refusedAsThePackage("@");
  const std::string noteRefusal = expected::refusedAsTheKeyNote("@");
  const std::string notRegular = expected::refusedAsNotRegular("@");
  // The package is reached directly, by a hard link, by a symbolic link and through "..", so
  // comparing path texts would not be enough: the file behind the path has to be recognised.
  const std::vector<TargetCase> cases = {
      {"the_package_itself", [](const SaveFixture& f) { return f.packagePath().string(); },
       packageRefusal},
      {"the_package_through_a_hard_link",
       [](const SaveFixture& f) {
         const fs::path link = f.root() / "hard.dvnproof";
         // A hard link has no target to resolve; only the shared device and inode numbers give it
         // away.
         fs::create_hard_link(f.packagePath(), link);
         return link.string();
       },
       packageRefusal},
      {"the_package_through_a_symbolic_link",
       [](const SaveFixture& f) {
         const fs::path link = f.root() / "soft.mp4";
         fs::create_symlink(f.packagePath(), link);
         return link.string();
       },
       packageRefusal},
      {"the_package_spelled_through_dot_dot",
       [](const SaveFixture& f) {
         return (f.packageFolder() / ".." / "inbox" / "clip.dvnproof").string();
       },
       packageRefusal},
      {"the_key_note", [](const SaveFixture& f) { return f.notePath().string(); }, noteRefusal},
      {"a_symbolic_link_to_dev_null",
       [](const SaveFixture& f) {
         const fs::path link = f.root() / "null.mp4";
         // The link is judged by what it leads to: a device here is refused, while a link to an
         // ordinary file is accepted further down.
         fs::create_symlink("/dev/null", link);
         return link.string();
       },
       notRegular},
      {"a_character_device",
       [](const SaveFixture& f) -> std::optional<std::string> {
         const fs::path node = f.root() / "null";
         // Device 1, 3 is the null device on Linux. Creating a node takes a privilege that
         // ordinary test runs lack.
         if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           return std::nullopt;  // needs CAP_MKNOD
         }
         return node.string();
       },
       notRegular},
      {"a_fifo",
       [](const SaveFixture& f) {
         const fs::path fifo = f.root() / "pipe";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo.string();
       },
       notRegular},
      {"a_socket",
       [](const SaveFixture& f) {
         const fs::path socket = f.root() / "sock";
         bindSocket(socket);
         return socket.string();
       },
       notRegular},
      {"a_folder",
       [](const SaveFixture& f) {
         fs::create_directory(f.root() / "folder");
         return (f.root() / "folder").string();
       },
       notRegular},
      {"a_symbolic_link_to_a_regular_file",
       [](const SaveFixture& f) {
         writeFile(f.root() / "target.mp4", textBytes("linked file"));
         ::chmod((f.root() / "target.mp4").c_str(), 0640);
         // A relative link target is looked up from the link's own folder, so this finds
         // target.mp4 beside it.
         fs::create_symlink("target.mp4", f.root() / "link.mp4");
         return (f.root() / "link.mp4").string();
       },
       "", true},
      {"a_dangling_symbolic_link",
       [](const SaveFixture& f) {
         // Nothing exists behind this link, yet the name is taken, so the save must report that it
         // replaced something.
         fs::create_symlink("nowhere.mp4", f.root() / "dangling.mp4");
         return (f.root() / "dangling.mp4").string();
       },
       "", true},
      {"a_new_file", [](const SaveFixture& f) { return (f.root() / "new.mp4").string(); }, "",
       false},
      {"an_existing_file",
       [](const SaveFixture& f) {
         // The usual umasks 022 and 077 turn 0666 into 0644 and 0600, so finding 0604 after the
         // save shows that the old file's mode was carried over.
         writeFile(f.root() / "old.mp4", textBytes("old content"));
         ::chmod((f.root() / "old.mp4").c_str(), 0604);
         return (f.root() / "old.mp4").string();
       },
       "", true},
  };

  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the links and files of one from showing up in the folder
    // lists of the next.
    SaveFixture fixture;
    const std::optional<std::string> destination = c.make(fixture);
    if (!destination) {
      std::printf("[  SKIPPED ] %s: cannot be set up here\n", c.name);
      continue;
    }
    const std::vector<std::string> rootBefore = namesIn(fixture.root());
    const std::vector<std::string> inboxBefore = namesIn(fixture.packageFolder());
    struct stat before {};
    // ENOENT is expected for the new file; `before` then stays zeroed, and the mode computed below
    // does not use it.
    ASSERT_TRUE(::lstat(destination->c_str(), &before) == 0 || errno == ENOENT);

    if (!c.refusal.empty()) {
      std::string expected = c.refusal;
      expected.replace(expected.find('@'), 1, *destination);
      try {
        saveMediaCopy(fixture.sourcePath().string(), *destination, fixture.rules());
        ADD_FAILURE() << "saved onto " << *destination;
      } catch (const SaveTargetError& error) {
        EXPECT_EQ(std::string(error.message()), expected);
        EXPECT_EQ(error.path(), *destination);
      }
      struct stat after {};
      ASSERT_EQ(::lstat(destination->c_str(), &after), 0);
      // The same inode and mode mean the target was neither swapped for a new file nor changed in
      // place.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(readFile(fixture.packagePath()), textBytes("DVNPROOF package bytes"));
      EXPECT_EQ(readFile(fixture.notePath()), textBytes("Unlock key: abc"));
      EXPECT_EQ(namesIn(fixture.root()), rootBefore);
      EXPECT_EQ(namesIn(fixture.packageFolder()), inboxBefore);
      continue;
    }

    const fs::path linkTarget = fixture.root() / "target.mp4";
    // is_symlink looks at the link and exists follows it, so a dangling link gives false and is
    // treated like a new file below.
    const bool pointsAtFile = fs::is_symlink(*destination) && fs::exists(*destination);
    // Must be worked out before the save replaces the target. A link to a file passes on the mode
    // of that file (0640) and an existing file its own (0604); a new file or a dangling link gets
    // 0666 less the umask, for example 0644 under 022.
    const mode_t expectedMode =
        pointsAtFile || fs::is_regular_file(fs::symlink_status(*destination))
            ? (fs::is_symlink(*destination) ? modeOf(linkTarget) : before.st_mode) & 0777
            : 0666 & ~currentUmask();

    const SaveReport report =
        saveMediaCopy(fixture.sourcePath().string(), *destination, fixture.rules());
    EXPECT_EQ(report.replaced, c.replaced);
    EXPECT_EQ(readFile(*destination), fixture.media());
    EXPECT_TRUE(S_ISREG(modeOf(*destination))) << "the link itself is replaced";
    EXPECT_EQ(modeOf(*destination) & 07777, expectedMode);
    // Replacing the link must leave the file it pointed to with its old bytes and mode.
    if (pointsAtFile) {
      EXPECT_EQ(readFile(linkTarget), textBytes("linked file"));
      EXPECT_EQ(modeOf(linkTarget) & 0777, 0640u);
    }
    EXPECT_TRUE(stagingNamesIn(fixture.root()).empty());
    std::vector<std::string> expectedNames = rootBefore;
    const std::string leaf = fs::path(*destination).filename().string();
    // A replaced name is already in the list, while a new one is added and sorted into place, so a
    // single leftover file would make the comparison fail.
    if (std::find(expectedNames.begin(), expectedNames.end(), leaf) == expectedNames.end()) {
      expectedNames.push_back(leaf);
      std::sort(expectedNames.begin(), expectedNames.end());
    }
    EXPECT_EQ(namesIn(fixture.root()), expectedNames);
  }
}

TEST(MediaFilesSaveTest, ReportsTheCopyStageUpToTheWholeSize) {
  SaveFixture fixture;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  Progress progress{[&seen](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
                      EXPECT_EQ(stage, ProgressStage::copy);
                      seen.emplace_back(done, total);
                    },
                    {}};
  saveMediaCopy(fixture.sourcePath().string(), (fixture.root() / "out.mp4").string(),
                fixture.rules(), progress);
  const std::uint64_t size = fixture.media().size();
  ASSERT_FALSE(seen.empty());
  // The first report comes before any byte is copied, so a display can show the total from the
  // start.
  EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{0}, size));
  EXPECT_EQ(seen.back(), std::make_pair(size, size));
  // Pairs compare by the bytes done first and the total stays the same, so sorted order means that
  // progress does not run backwards. Equal neighbours are allowed.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Cancelling at a given progress report, with or without a file already at
// the destination: the destination is as before and nothing is left beside it.
TEST(MediaFilesSaveTest, ACancelledSaveLeavesTheDestinationAsItWas) {
  struct Case {
    const char* name;
    bool existing;
    std::size_t cancelAtReport;  // 0: before any byte is copied
  };
  const std::vector<Case> cases = {
      {"new_before_copying", false, 0},
      {"new_mid_copy", false, 1},
      {"existing_before_copying", true, 0},
      {"existing_mid_copy", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Large enough to take several progress steps.
    SaveFixture fixture(std::size_t{20} << 20);
    const fs::path destination = fixture.root() / "out.mp4";
    if (c.existing) {
      writeFile(destination, textBytes("keep me"));
    }
    const std::vector<std::string> before = namesIn(fixture.root());
    CancelToken cancel;
    std::size_t reports = 0;
    std::uint64_t lastDone = 0;
    Progress progress{[&](ProgressStage, std::uint64_t done, std::uint64_t) {
                        // The number is compared before it is raised: report 0 has no bytes done,
                        // report 1 follows the first step. With steps of 8 MiB that is 8 of 20
                        // MiB, so the cancel falls inside the copy. The equality also makes it
                        // fire just once.
                        if (reports++ == c.cancelAtReport) {
                          lastDone = done;
                          cancel.cancel();
                        }
                      },
                      cancel};
    EXPECT_THROW(saveMediaCopy(fixture.sourcePath().string(), destination.string(), fixture.rules(),
                               progress),
                 CancelledError);
    if (c.cancelAtReport > 0) {
      EXPECT_GT(lastDone, 0u);
      EXPECT_LT(lastDone, fixture.media().size()) << "the cancel came mid-copy";
    }
    // The full list of names is compared, so a staging file left behind under whatever name would
    // be noticed.
    EXPECT_EQ(namesIn(fixture.root()), before);
    if (c.existing) {
      EXPECT_EQ(readFile(destination), textBytes("keep me"));
    }
  }
}

// What the kernel refuses in a child, to reach the ways a save falls back on:
// unnamed files (O_TMPFILE) fail with EOPNOTSUPP, as on a file system without
// them, and copy_file_range with EXDEV, as across file systems on older kernels.
struct Refusals {
  bool unnamedFiles = false;
  bool copyRange = false;
};

// Installs a seccomp filter for `refusals`, for the rest of this process only:
// call it in a child.
bool refuse(Refusals refusals) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  // No filter is built for other architectures, so this succeeds only when nothing was to be
  // refused.
  return !refusals.unnamedFiles && !refusals.copyRange;
#endif
  // O_TMPFILE contains the O_DIRECTORY bit, and the JSET test below matches on any shared bit.
  // Without removing it, opening an ordinary folder would be refused too.
  constexpr std::uint32_t kUnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
  // The action sits in the upper half of the return value and the error number in the lower 16
  // bits. The call is not carried out; it fails with that errno.
  const auto fail = [](int error) -> sock_filter {
    return BPF_STMT(BPF_RET | BPF_K,
                    SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
  };
  // The two last numbers of a jump say how many instructions to skip on a match and on a mismatch.
  // A matching architecture skips the ALLOW; another is let through, since call numbers mean
  // something only for their own architecture. The call number is then loaded for the tests that
  // follow.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Has to come before the openat part, which loads the flags over the call number in the filter's
  // only accumulator.
  if (refusals.copyRange) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 0, 1));
    filter.push_back(fail(EXDEV));
  }
  if (refusals.unnamedFiles) {
    // Another call skips three instructions, straight to the final ALLOW. An openat without the
    // flag skips just the error and ends there as well.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
    // openat's flags: the low half of its third argument (little-endian).
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                              offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedFlag, 0, 1));
    filter.push_back(fail(EOPNOTSUPP));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without new privileges ruled out first, the kernel refuses a filter from an unprivileged
  // process. Neither setting can be undone, which is why this belongs in a child.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Must stay apart from the codes the bodies return, 0 to 7 in one test and 0 to 4 in the other,
// and fit in an exit status.
constexpr int kNoSeccomp = 77;

// Runs `body` in a child under `refusals`.
int inChildRefusing(Refusals refusals, const std::function<int()>& body) {
  return inChild([&] {
    // Runs after the fork, so the filter binds the child alone. With nothing to refuse, no filter
    // is installed and the case also works where seccomp is missing.
    if ((refusals.unnamedFiles || refusals.copyRange) && !refuse(refusals)) {
      return kNoSeccomp;
    }
    return body();
  });
}

struct FallbackCase {
  const char* name;
  Refusals refusals;
};
// Both ways of staging combined with both ways of copying; the first word of a name is the
// staging, the rest the copying.
const std::vector<FallbackCase> kFallbacks = {
    {"unnamed_copy_range", {false, false}},
    {"named_copy_range", {true, false}},
    {"unnamed_read_write", {false, true}},
    {"named_read_write", {true, true}},
};

// Whether a hidden staging name shows in the destination's folder while the
// bytes are copied tells the two kinds of staging file apart; how many steps
// the copy takes tells copy_file_range (8 MiB a step) from read/write (1 MiB).
TEST(MediaFilesSaveTest, EveryWayOfStagingAndCopyingGivesTheSameBytes) {
  // Separate bits, so that one exit status can carry several findings at once.
  constexpr int kNamed = 1;
  constexpr int kSmallSteps = 2;
  constexpr int kWrong = 4;
  for (const FallbackCase& c : kFallbacks) {
    SCOPED_TRACE(c.name);
    SaveFixture fixture;
    const fs::path destination = fixture.root() / "out.mp4";
    // The body runs in a forked child: what it changes in memory is lost to the parent, so its
    // findings travel back in the exit code.
    const int code = inChildRefusing(c.refusals, [&] {
      bool namedSeen = false;
      int dataSteps = 0;
      Progress progress{[&](ProgressStage, std::uint64_t done, std::uint64_t) {
                          // Skips the opening report, which comes before any data and would count
                          // as a step.
                          if (done > 0) {
                            ++dataSteps;
                            // Has to be looked up during the copy, because a named staging file is
                            // gone once the save has finished.
                            namedSeen = namedSeen || !stagingNamesIn(fixture.root()).empty();
                          }
                        },
                        {}};
      const SaveReport report = saveMediaCopy(fixture.sourcePath().string(), destination.string(),
                                              fixture.rules(), progress);
      const bool wrong = report.replaced || readFile(destination) != fixture.media();
      // The media fits in one step of 8 MiB but takes three of 1 MiB, so more than one step means
      // read/write was used.
      return (namedSeen ? kNamed : 0) | (dataSteps > 1 ? kSmallSteps : 0) | (wrong ? kWrong : 0);
    });
    ASSERT_NE(code, kNoSeccomp) << "seccomp filters are not available here";
    // For example, refusing both gives 1 | 2 = 3 and refusing nothing gives 0; any code with 4 in
    // it is a wrong copy.
    EXPECT_EQ(code,
              (c.refusals.unnamedFiles ? kNamed : 0) | (c.refusals.copyRange ? kSmallSteps : 0))
        << "1: a staging name was seen, 2: small steps, 4: wrong copy";
    EXPECT_TRUE(stagingNamesIn(fixture.root()).empty());
  }
}

// Under a file-size limit (SIGXFSZ ignored, so writes fail with EFBIG) the
// save fails part-way, whatever it stages and copies with.
TEST(MediaFilesSaveTest, AFailingSaveLeavesNothingBesideTheDestination) {
  for (const FallbackCase& c : kFallbacks) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? "_existing" : "_new"));
      SaveFixture fixture;
      const fs::path destination = fixture.root() / "out.mp4";
      if (existing) {
        writeFile(destination, textBytes("keep me"));
      }
      const std::vector<std::string> before = namesIn(fixture.root());
      const int code = inChildRefusing(c.refusals, [&] {
        // 1 MiB is below the 2.5 MiB of media, so the save gets some bytes written before it
        // fails. The limit is set in the child, after the parent has written the fixture, which
        // would not fit under it.
        if (!testing::limitFileSize(1 << 20)) {
          return 2;
        }
        try {
          saveMediaCopy(fixture.sourcePath().string(), destination.string(), fixture.rules());
        } catch (const FileSystemError& error) {
          // The message must name the path the user chose, even when the write that failed went to
          // a staging file.
          const std::string expected =
              "Could not write " + destination.string() + ": File too large.";
          return error.errorCode() == EFBIG && std::string(error.message()) == expected ? 0 : 3;
        }
        return 4;
      });
      ASSERT_NE(code, kNoSeccomp) << "seccomp filters are not available here";
      EXPECT_EQ(code, 0) << "2: no limit, 3: another failure, 4: no failure";
      EXPECT_EQ(namesIn(fixture.root()), before);
      if (existing) {
        EXPECT_EQ(readFile(destination), textBytes("keep me"));
      }
    }
  }
}

// The target is judged again once the bytes are copied, just before it is
// replaced: one that became something else meanwhile is refused then.
TEST(MediaFilesSaveTest, ATargetThatChangesDuringTheCopyIsJudgedAgain) {
  struct Case {
    const char* name;
    std::function<void(const SaveFixture&, const fs::path&)> change;
    std::string refusal;  // "@" stands for the destination
  };
  const std::vector<Case> cases = {
      {"became_a_fifo",
       [](const SaveFixture&, const fs::path& destination) {
         fs::remove(destination);
         EXPECT_EQ(::mkfifo(destination.c_str(), 0600), 0);
       },
       expected::refusedAsNotRegular("@")},
      {"became_a_link_to_the_package",
       [](const SaveFixture& f, const fs::path& destination) {
         fs::remove(destination);
         fs::create_symlink(f.packagePath(), destination);
       },
       expected::refusedAsThePackage("@")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveFixture fixture;
    const fs::path destination = fixture.root() / "out.mp4";
    // The target starts as an ordinary file, so it passes the first judgement and the copy begins.
    writeFile(destination, textBytes("old"));
    bool changed = false;
    Progress progress{[&](ProgressStage, std::uint64_t done, std::uint64_t) {
                        // Bytes already copied mean that the first judgement is over. The flag
                        // keeps a later report from making the change twice.
                        if (done > 0 && !changed) {
                          changed = true;
                          c.change(fixture, destination);
                        }
                      },
                      {}};
    std::string expected = c.refusal;
    expected.replace(expected.find('@'), 1, destination.string());
    try {
      saveMediaCopy(fixture.sourcePath().string(), destination.string(), fixture.rules(), progress);
      ADD_FAILURE() << "saved onto the changed target";
    } catch (const SaveTargetError& error) {
      EXPECT_EQ(std::string(error.message()), expected);
    }
    EXPECT_TRUE(changed);
    // symlink_status does not follow links, so this confirms that the FIFO or the link put there
    // during the copy was not replaced by the saved file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(destination)));
    EXPECT_EQ(readFile(fixture.packagePath()), textBytes("DVNPROOF package bytes"));
    EXPECT_TRUE(stagingNamesIn(fixture.root()).empty());
  }
}

TEST(MediaFilesSaveTest, AMissingSourceOrFolderIsAFileSystemError) {
  SaveFixture fixture;
  const std::string missingFolder = (fixture.root() / "gone" / "out.mp4").string();
  try {
    saveMediaCopy(fixture.sourcePath().string(), missingFolder, fixture.rules());
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const FileSystemError& error) {
    // The sentence names the destination as given, although it is the folder above it that is
    // missing.
    EXPECT_EQ(std::string(error.message()),
              "Could not write " + missingFolder + ": No such file or directory.");
  }
  const std::string missingSource = (fixture.root() / "nothing.mp4").string();
  try {
    saveMediaCopy(missingSource, (fixture.root() / "out.mp4").string(), fixture.rules());
    ADD_FAILURE() << "saved from a missing source";
  } catch (const FileSystemError& error) {
    // The different opening words tell a source that cannot be read from a destination that cannot
    // be written.
    EXPECT_EQ(std::string(error.message()), "Could not read the verified media " + missingSource +
                                                ": No such file or directory.");
  }
  EXPECT_TRUE(stagingNamesIn(fixture.root()).empty());
  // A missing source must not leave an empty file under the chosen name.
  EXPECT_FALSE(fs::exists(fixture.root() / "out.mp4"));
}

// ---------------------------------------------------------------------------
// Unlock folders

// Sets TMPDIR for one test and restores it afterwards.
class TmpdirScope {
 public:
  explicit TmpdirScope(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) {
      // Copied, because the pointer from getenv may not survive the setenv or unsetenv that
      // follows.
      _old = old;
    }
    // Null removes the variable, while an empty text sets it to nothing; the cases below need
    // both.
    if (value == nullptr) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", value, 1);
    }
  }
  ~TmpdirScope() {
    if (_old) {
      ::setenv("TMPDIR", _old->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A copy would put the old value back a second time, perhaps in the middle of another test's
  // scope.
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

 private:
  // Holds no value if TMPDIR was unset before, so the destructor unsets it again instead of
  // leaving it empty.
  std::optional<std::string> _old;
};

// Builds the start of a folder name made by this process: for process 1234 with start time 56789
// it is the common prefix followed by "1234_56789_". The start time tells this process from a
// later one that gets the same number.
std::string ownPrefix() {
  const int pid = static_cast<int>(::getpid());
  return std::string(kUnlockDirectoryPrefix) + std::to_string(pid) + "_" +
         std::to_string(detail::processStartTime(pid)) + "_";
}

TEST(MediaFilesUnlockDirectoryTest, GoesUnderTmpdirOrTmpAndNamesAMissingFolder) {
  TempDir dir;
  const std::string usable = dir.path().string();
  const std::string missing = (dir / "missing").string();
  writeFile(dir / "file", textBytes("x"));
  const std::string notAFolder = (dir / "file").string();
  struct Case {
    const char* name;
    // Points into the strings declared above, which therefore have to outlive the table.
    const char* tmpdir;
    std::string parent;   // where the folder must appear
    std::string failure;  // or the sentence expected
  };
  const std::vector<Case> cases = {
      {"set", usable.c_str(), usable, ""},
      {"unset", nullptr, "/tmp", ""},
      {"empty_counts_as_unset", "", "/tmp", ""},
      {"missing", missing.c_str(), "",
       "Could not find the temporary folder " + missing + ": No such file or directory."},
      {"not_a_folder", notAFolder.c_str(), "",
       "Could not find the temporary folder " + notAFolder + ": Not a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends with each round, also on the continue below, so a case does not inherit the TMPDIR of
    // the one before.
    TmpdirScope scope(c.tmpdir);
    if (!c.failure.empty()) {
      try {
        makeUnlockDirectory();
        ADD_FAILURE() << "made a folder";
      } catch (const FileSystemError& error) {
        EXPECT_EQ(std::string(error.message()), c.failure);
      }
      continue;
    }
    const fs::path made = makeUnlockDirectory();
    EXPECT_EQ(made.parent_path().string(), c.parent);
    const std::string name = made.filename().string();
    EXPECT_TRUE(name.starts_with(ownPrefix())) << name;
    // Six more characters follow the prefix and make the name unique; the sweep test below builds
    // its names to the same length.
    EXPECT_EQ(name.size(), ownPrefix().size() + 6);
    EXPECT_EQ(modeOf(made) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(modeOf(made)));
    // Needed for the cases that create the folder in /tmp, which the TempDir of this test does not
    // cover.
    removeTreeQuietly(made.string());
  }
}

// A child process: it runs `body`, reports one line back and then waits for
// the parent's word before exiting (or exits at once when `linger` is false).
class Child {
 public:
  Child(const std::function<std::string()>& body, bool linger) {
    // `report` carries the line from child to parent. Nothing is written to `hold`: closing the
    // parent's end is the signal to exit.
    int report[2];
    int hold[2];
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    _pid = ::fork();
    // The child must close its own copy of hold's write end, or its read below would wait forever.
    // It leaves through _exit, so that the destructors and exit handlers copied from the parent,
    // such as the removal of a temporary folder, do not run in it.
    if (_pid == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      std::string line = body() + "\n";
      if (::write(report[1], line.data(), line.size()) < 0) {
        ::_exit(1);
      }
      ::close(report[1]);
      if (linger) {
        char byte = 0;
        // Blocks until the last write end of the pipe is closed, when read returns 0.
        while (::read(hold[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    _hold = hold[1];
    std::string line;
    char byte = 0;
    // Holds up the constructor until the body is done, so whatever the body made exists once a
    // Child has been built. Should the child die early, the closed pipe ends the loop, which works
    // only because the parent has closed its own write end.
    while (::read(report[0], &byte, 1) == 1 && byte != '\n') {
      line += byte;
    }
    ::close(report[0]);
    _line = line;
  }
  ~Child() {
    // Has to come before reap: a lingering child exits only after the release, so waiting first
    // would hang.
    release();
    reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return static_cast<int>(_pid); }
  const std::string& line() const { return _line; }
  // Lets a lingering child exit.
  void release() {
    if (_hold >= 0) {
      ::close(_hold);
      _hold = -1;
    }
  }
  void reap() {
    // After reaping, _pid is -1, and waitpid would take that as "any child"; the guard makes
    // further calls do nothing.
    if (_pid > 0) {
      int status = 0;
      ::waitpid(_pid, &status, 0);
      _pid = -1;
    }
  }
  // Waits until the child has exited, without reaping it.
  void awaitExit() const {
    // WNOWAIT leaves the exited child as a zombie that still holds its process id. Call this
    // before reap, and for a lingering child after release, or it does not return.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT);
  }

 private:
  pid_t _pid = -1;
  int _hold = -1;
  std::string _line;
};

TEST(MediaFilesUnlockDirectoryTest, StartTimeIsReadPastAnyCommandName) {
  // The child lingers so that its entry in /proc can be read while it is still running.
  Child child(
      [] {
        // A command name with blanks and parentheses, which a split on the
        // first ')' or on blanks would misread.
        ::prctl(PR_SET_NAME, "a) b (c) d", 0, 0, 0);
        return std::string("renamed");
      },
      true);
  ASSERT_EQ(child.line(), "renamed");
  const std::uint64_t own = detail::processStartTime(static_cast<int>(::getpid()));
  const std::uint64_t started = detail::processStartTime(child.pid());
  EXPECT_GT(own, 0u);
  // Start times count in clock ticks, so a child forked quickly may share the tick of its parent;
  // hence "or equal".
  EXPECT_GE(started, own) << "the child started after this process";
  const Bytes raw = readFile("/proc/" + std::to_string(child.pid()) + "/stat");
  const std::string text(raw.begin(), raw.end());
  // Confirms that the kernel took the awkward name and wraps it in parentheses of its own;
  // otherwise the parsing would not have been put to the test.
  EXPECT_NE(text.find("(a) b (c) d)"), std::string::npos) << text;
  // The blanks on both sides make sure that a whole field matched, not some digits inside a longer
  // number.
  EXPECT_NE(text.find(" " + std::to_string(started) + " "), std::string::npos);

  child.release();
  child.awaitExit();
  // A zombie still has a stat entry with its start time in it, so the state has to be looked at as
  // well to get 0 here.
  EXPECT_EQ(detail::processStartTime(child.pid()), 0u) << "an exited, unreaped child";
  child.reap();
  EXPECT_EQ(detail::processStartTime(child.pid()), 0u) << "a reaped child";
}

TEST(MediaFilesUnlockDirectoryTest, RemovesOnlyFoldersOfProcessesThatEnded) {
  TempDir dir;
  // The children inherit this TMPDIR, so the folders of all processes land in `dir`. Declared
  // after `dir`, it is restored before that folder goes away.
  TmpdirScope scope(dir.path().c_str());
  const auto makeFolderWithMedia = [] {
    const std::string made = makeUnlockDirectory();
    // A file inside means that the sweep has to remove a tree; removing an empty folder would not
    // do.
    std::ofstream(fs::path(made) / "verified-1.mp4") << "decrypted";
    return made;
  };

  Child ended(makeFolderWithMedia, false);
  ended.reap();
  // Its process id is still taken, so a check that only asks whether the id exists would keep the
  // folder.
  Child zombie(makeFolderWithMedia, false);
  zombie.awaitExit();
  // Forked last on purpose of the pipes: a child forked later would inherit the write end of this
  // one's hold pipe, and release would then not end the wait until that child had gone too.
  Child running(makeFolderWithMedia, true);
  const std::string own = makeUnlockDirectory();

  // Names of a process that ended, for the entries that only look like folders.
  const std::string endedName = fs::path(ended.line()).filename().string();
  // Cutting off the six unique characters leaves the prefix, id and start time of an ended
  // process. The names built on it below therefore look stale and differ from a real one in a
  // single respect.
  const std::string endedStem = endedName.substr(0, endedName.size() - 6);
  const std::uint64_t ownStart = detail::processStartTime(static_cast<int>(::getpid()));
  // This process's own id with a start time one tick later stands for an id that was given out
  // again: the process named here no longer exists, although the number is in use.
  const std::string reusedPid = std::string(kUnlockDirectoryPrefix) + std::to_string(::getpid()) +
                                "_" + std::to_string(ownStart + 1) + "_Reused";
  fs::create_directory(dir / reusedPid);

  struct Entry {
    std::string name;
    bool stays;
  };
  std::vector<Entry> entries = {
      {endedName, false},
      {fs::path(zombie.line()).filename().string(), false},
      {reusedPid, false},
      {fs::path(running.line()).filename().string(), true},
      {fs::path(own).filename().string(), true},
  };
  // Makes an entry that the sweep has to leave alone and lists it for the check.
  const auto add = [&](const std::string& name, const std::function<void(const fs::path&)>& make) {
    make(dir / name);
    entries.push_back({name, true});
  };
  add(endedStem + "file01", [](const fs::path& p) { writeFile(p, textBytes("x")); });
  // Following this link would empty or delete "kept", which belongs to nobody's unlock.
  add(endedStem + "link01", [&](const fs::path& p) {
    fs::create_directory(dir / "kept");
    fs::create_directory_symlink(dir / "kept", p);
  });
  // Five characters after the stem instead of six.
  add(endedStem + "short", [](const fs::path& p) { fs::create_directory(p); });
  // The right length, but with punctuation, which does not occur in the unique part.
  add(endedStem + "ab.de!", [](const fs::path& p) { fs::create_directory(p); });
  // Has the prefix and a six-character ending, but no process id or start time to judge by.
  add(std::string(kUnlockDirectoryPrefix) + "Ab12Cd",
      [](const fs::path& p) { fs::create_directory(p); });
  add("sigilmark_other_1_2_abcdef", [](const fs::path& p) { fs::create_directory(p); });
  if (::geteuid() == 0) {
    // Only root can give a folder away. One that belongs to another user stays, even though its
    // name says that its process has ended.
    add(endedStem + "other1", [](const fs::path& p) {
      fs::create_directory(p);
      EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    });
  }

  removeStaleUnlockDirectories();

  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // symlink_status tests the entry itself, so the link counts as present whatever has happened
    // to its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / entry.name)), entry.stays);
  }
  EXPECT_TRUE(fs::is_directory(dir / "kept"));
  // Reaped only now, because the child had to be a zombie while the sweep ran.
  zombie.reap();
  running.release();
}

}  // namespace
}  // namespace sigilmark::viewer::media_files
