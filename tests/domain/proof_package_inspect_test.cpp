/*
 * Tests how ProofPackageRestorer inspects a package, which means reading its header and meta
 * without a key and without decrypting anything. A fixture writes crafted containers into a
 * temporary directory, and inspectFile() either returns a preview or throws; failureOf() turns a
 * format exception into its sentence and compares the number of open descriptors before and after.
 * Byte counts from /proc/self/io show that a huge payload stays unread, so these tests need Linux.
 * The InspectBytesTest cases inspect packages held in memory, where the preview points into the
 * caller's bytes or shares ownership of them.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "domain/export/proof_package_restorer.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/temp_dir.h"

namespace sigilmark::package {
namespace {

namespace expected = testing::expected;

namespace fs = std::filesystem;
using testing::containerBytes;
using testing::containerHeader;
using testing::fakeSha256Hex;
using testing::metaV1Text;
using testing::metaV2Text;
using testing::writeFile;
using testing::writeSparsePackage;

// Inspection has no key, so it cannot compare this value with the media. A well-formed but made-up
// fingerprint is enough here.
const std::string kSha = fakeSha256Hex();

// Open file descriptors of this process, to prove inspection closes its file.
std::size_t openDescriptors() {
  // The iterator itself holds a descriptor on /proc/self/fd and counts it. Readings may therefore
  // be compared with each other, where that extra one cancels out, but not with a fixed number.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Bytes this process has read through read() and friends so far.
std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  // Zero means the counter was not found. In the test that uses it the difference is then 0, so
  // its lower bound fails instead of passing without a measurement.
  return 0;
}

class InspectFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = _dir / name;
    writeFile(path, bytes);
    return path.string();
  }

  // The sentence of the ProofPackageFormatException that inspecting `path` raises.
  std::string failureOf(const std::string& path) {
    const std::size_t before = openDescriptors();
    std::string message = "(no failure)";
    // Catches the format exception alone. Another exception type leaves the helper and fails the
    // test, so a wrong class cannot pass for a wrong sentence.
    try {
      _restorer.inspectFile(path);
    } catch (const ProofPackageFormatException& error) {
      message = error.message();
    }
    EXPECT_EQ(openDescriptors(), before) << "the package file was left open";
    return message;
  }

  testing::TempDir _dir{"sigilmark_inspect_"};
  ProofPackageRestorer _restorer;
};

TEST_F(InspectFileTest, FailureSentencesInTheOrderTheFileIsRead) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  std::vector<std::uint8_t> textFile{'T', 'h', 'i', 's', ' ', 'i', 's', ' ',
                                     'a', ' ', 't', 'e', 'x', 't', '.'};
  std::vector<std::uint8_t> smallLength = containerBytes(1, metaV1Text(1, kSha));
  smallLength[0] = 'X';
  // The rows pin the order of the checks. A bare header claiming one byte over the bound is too
  // large, not truncated, so the bound comes before the meta is looked for. The text file has a
  // wrong magic as well, but four ASCII characters read as a 32-bit length give at least
  // 0x20000000, about 537 million, so its size is reported first. Magic and version follow, then
  // the contents of the meta.
  const std::vector<Case> cases = {
      {"empty", {}, expected::kHeaderTruncated},
      {"thirteen_bytes", std::vector<std::uint8_t>(13, 'D'), expected::kHeaderTruncated},
      {"meta_longer_than_file", containerHeader(1, 100), expected::kHeaderTruncated},
      {"size_rule_before_magic", textFile, expected::kHeaderTooLarge},
      {"just_over_the_bound", containerHeader(1, kMaxMetaBytes + 1), expected::kHeaderTooLarge},
      {"length_field_max", containerHeader(2, 0xFFFFFFFFu), expected::kHeaderTooLarge},
      {"magic_after_size", smallLength, expected::kNotAPackage},
      {"version_3", containerBytes(3, metaV1Text(1, kSha)), "Unsupported proof package version 3."},
      {"meta_not_object", containerBytes(1, "[1]"), expected::kMetaNotObject},
      {"missing_media", containerBytes(1, R"({"kdf":{}})"), expected::kMissingKdfOrMedia},
      {"version_mismatch", containerBytes(2, metaV1Text(1, kSha)), expected::kVersionMismatch},
      {"fingerprint_63_digits", containerBytes(1, metaV1Text(1, kSha.substr(1))),
       expected::kInvalidFingerprint},
      {"fingerprint_not_hex", containerBytes(1, metaV1Text(1, "z" + kSha.substr(1))),
       expected::kInvalidFingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(write(std::string(c.name) + ".dvnproof", c.bytes)), c.message);
  }
}

TEST_F(InspectFileTest, EmptyMetaFailsWithTheJsonReadersMessage) {
  // A meta length of 0 passes the size rules and hands the JSON reader an empty text. Its wording
  // belongs to that reader, so the test asks just for some message.
  const std::string message = failureOf(write("empty-meta.dvnproof", containerHeader(1, 0)));
  EXPECT_NE(message, "(no failure)");
  EXPECT_NE(message, "");
}

TEST_F(InspectFileTest, PreviewOfAValidPackage) {
  // The doubled backslash puts a JSON escape into the meta, so the parsed fingerprint has leading
  // blanks, a 0X prefix and a trailing newline, which the preview drops. The MIME type keeps its
  // capitals, and the payload view stays empty although the file has a payload.
  const std::string path = write(
      "ok.dvnproof",
      containerBytes(2, metaV2Text(3000, "  0X" + fakeSha256Hex('C') + "\\n", 1024, "Video/MP4"),
                     "payload bytes"));
  const ProofPackagePreview preview = _restorer.inspectFile(path);
  EXPECT_EQ(preview.container.version, 2);
  EXPECT_TRUE(preview.container.payload.empty());
  EXPECT_EQ(preview.fingerprint, fakeSha256Hex('C'));
  EXPECT_EQ(preview.mime, "Video/MP4");
  EXPECT_EQ(preview.length, 3000);
  EXPECT_FALSE(preview.record.has_value());
  EXPECT_EQ(preview.path, path);
}

TEST_F(InspectFileTest, DamagedRecordStillOpens) {
  std::string meta = metaV1Text(1, kSha);
  // Inserts before the last character, so the meta text must end with its closing brace. The
  // incomplete record is kept in the parsed meta but yields no preview.record, and inspection goes
  // on.
  meta.insert(meta.size() - 1, R"(,"proof":{"manifest_hash":"00","owner_signature":"00"})");
  const ProofPackagePreview preview =
      _restorer.inspectFile(write("damaged-record.dvnproof", containerBytes(1, meta)));
  EXPECT_FALSE(preview.record.has_value());
  ASSERT_TRUE(preview.container.meta.proof.has_value());
}

TEST_F(InspectFileTest, MetaOfExactlyEightMebibytesIsRead) {
  std::string meta = metaV1Text(1, kSha);
  // JSON allows whitespace after the value, so newlines bring the text to exactly the bound
  // without changing what it means. The bound is inclusive.
  meta.append(kMaxMetaBytes - meta.size(), '\n');
  const ProofPackagePreview preview =
      _restorer.inspectFile(write("big-meta.dvnproof", containerBytes(1, meta)));
  EXPECT_EQ(preview.fingerprint, kSha);
}

TEST_F(InspectFileTest, ReadsOnlyTheHeaderAndTheMeta) {
  const std::vector<std::uint8_t> head = containerBytes(1, metaV1Text(5, kSha));
  const fs::path path = _dir / "huge.dvnproof";
  // Four GiB of payload that takes no disk space; inspection must not read it.
  writeSparsePackage(path, head, std::uint64_t{4} << 30);
  // The counter is printed before this very read is added to it, so the difference also contains
  // the bytes of the first look at /proc/self/io. The 4096 spare bytes below cover that too.
  const std::uint64_t before = bytesReadSoFar();
  const ProofPackagePreview preview = _restorer.inspectFile(path.string());
  const std::uint64_t read = bytesReadSoFar() - before;
  EXPECT_EQ(preview.length, 5);
  EXPECT_GE(read, head.size());
  // Leaves room for the few small reads the C library makes on its own.
  EXPECT_LT(read, head.size() + 4096);
}

TEST_F(InspectFileTest, FileSystemFailuresPassThroughWithErrno) {
  struct Case {
    const char* name;
    std::string path;
    int errorCode;
  };
  // Linux lets a directory be opened for reading, so EISDIR can turn up while a descriptor is
  // already held; the count after the handler covers that. The last row puts a path below a
  // one-byte regular file, hence ENOTDIR.
  const std::vector<Case> cases = {
      {"missing", (_dir / "missing.dvnproof").string(), ENOENT},
      {"directory", _dir.path().string(), EISDIR},
      {"below_a_file", write("plain", {1}) + "/x.dvnproof", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = openDescriptors();
    try {
      _restorer.inspectFile(c.path);
      ADD_FAILURE() << "opened";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.errorCode(), c.errorCode);
      EXPECT_EQ(error.path(), c.path);
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(InspectFileTest, APipeIsRefusedWithoutWaitingForAWriter) {
  // A FIFO is no package: it is refused at once, even with no writer that a
  // plain open would wait for, and never opened a second time.
  const fs::path fifo = _dir / "pipe.dvnproof";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::size_t before = openDescriptors();
  try {
    // A blocking open of a FIFO waits for a writer, and there is none here, so a regression would
    // show as a hanging test rather than a failed expectation.
    _restorer.inspectFile(fifo.string());
    ADD_FAILURE() << "opened";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), fifo.string());
    EXPECT_EQ(std::string(error.message()),
              "Could not open " + fifo.string() + ": it is not a regular file.");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(InspectFileTest, UnreadableFileIsAFileSystemError) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  const std::string path = write("locked.dvnproof", containerBytes(1, metaV1Text(1, kSha)));
  ::chmod(path.c_str(), 0);
  EXPECT_THROW(_restorer.inspectFile(path), FileSystemError);
}

TEST_F(InspectFileTest, TypeAndInvalidArgumentErrorsPassThrough) {
  std::string negative = metaV2Text(10, kSha, 4);
  // The text replaced, quotes and colon included, is 8 characters long. If the meta were written
  // differently, find() would return npos and replace() would throw, so the edit cannot be skipped
  // unnoticed.
  negative.replace(negative.find("\"len\":10"), 8, "\"len\":-10");
  const std::size_t before = openDescriptors();
  EXPECT_THROW(_restorer.inspectFile(write("neg.dvnproof", containerBytes(2, negative))),
               InvalidArgumentError);
  // Both members are present, so the check for a missing kdf or media passes, and the failure
  // comes from reading the fields inside them.
  EXPECT_THROW(
      _restorer.inspectFile(write("type.dvnproof", containerBytes(1, R"({"kdf":{},"media":{}})"))),
      TypeError);
  EXPECT_EQ(openDescriptors(), before);
}

// --- in-memory inspection -------------------------------------------------------

TEST(InspectBytesTest, PreviewViewsTheBytesGiven) {
  const std::string meta = metaV1Text(9, kSha);
  const std::vector<std::uint8_t> bytes = containerBytes(1, meta, "0123456789");
  const ProofPackagePreview preview = ProofPackageRestorer().inspect(bytes);
  // The payload is a view at the offset after header and meta, not a copy. With this overload the
  // caller has to keep the bytes alive as long as the preview is used.
  EXPECT_EQ(preview.container.payload.data(), bytes.data() + kHeaderBytes + meta.size());
  EXPECT_EQ(preview.container.payload.size(), 10u);
  EXPECT_FALSE(preview.path.has_value());
  EXPECT_EQ(preview.fingerprint, kSha);
}

TEST(InspectBytesTest, SharedBytesLiveAsLongAsThePreview) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      containerBytes(1, metaV1Text(9, kSha), "payload"));
  // Taken before the move, since the local pointer must not be relied on afterwards. From then on
  // preview.source is what keeps the buffer, and with it the payload view, alive.
  const std::uint8_t* start = bytes->data();
  const ProofPackagePreview preview = ProofPackageRestorer().inspect(std::move(bytes));
  ASSERT_NE(preview.source, nullptr);
  EXPECT_GE(preview.container.payload.data(), start);
  EXPECT_EQ(std::string(preview.container.payload.begin(), preview.container.payload.end()),
            "payload");
}

TEST(InspectBytesTest, FormatErrorsBecomePackageExceptionsWithTheSameSentence) {
  // Five bytes are too short for a header. In memory this has a sentence of its own, unlike the
  // truncated-header sentence that short files get.
  const std::vector<std::uint8_t> tiny(5, 0);
  try {
    ProofPackageRestorer().inspect(tiny);
    ADD_FAILURE() << "inspected";
  } catch (const ProofPackageFormatException& error) {
    EXPECT_STREQ(error.message(), expected::kFileTooSmall);
  }
}

}  // namespace
}  // namespace sigilmark::package
