// What a report file holds: the state of a session after a check, gathered
// in the order the report shows it, plus what the report adds beside the
// verifier's output (the tool, the time of the check, the package file's size
// and SHA-256, the record's fields as stated, a thumbnail).
//
// A model is built in two steps so that a window never blocks on a file:
//   - reportFrom(session, ...) copies the session's state; it must run on the
//     session's owner thread and touches no file;
//   - completeReport(model) reads the files the report needs (the package, to
//     hash it when the session has not; the verified image, for its
//     thumbnail) and may run on any thread.
// The unlock key is never part of a session's state, so no model can hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/report.h"
#include "viewer/viewer_session.h"

namespace sigilmark::report {

// The package file as a later reader can check it again.
struct PackageFileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The fields of the package's proof record, as the record states them: none
// of them is checked by the report.
struct RecordFields {
  std::string capturedAt;
  std::optional<std::string> gps;  // "latitude, longitude", from the sealed meta
  std::string manifestHash;
  std::optional<std::string> transactionHash;
  std::string contractAddress;
  std::int64_t chainId = 0;
};

// When the date stamp was made, once a lookup has confirmed it and its block
// was asked for.
struct DateStampFields {
  // "Stamped in block 54,321,987 on 2026-03-04 12:00:05 UTC", as the window
  // says it; none without a block number.
  std::optional<std::string> stamped;
  std::optional<std::string> blockTime;  // "2026-03-04T12:00:05Z"
  // Why there is no block time, or why it cannot be right.
  std::optional<std::string> note;
};

// A small PNG of the media: the verified image scaled down, or a still frame
// of a video given by the caller.
struct Thumbnail {
  std::vector<std::uint8_t> png;
  int width = 0;
  int height = 0;
};

enum class MediaKind : std::uint8_t { none, image, video, other };

struct ReportModel {
  // "sigilmark-verify" or the window's name, and the program's version.
  std::string tool;
  std::string version;
  // The time of the check in UTC: "2026-03-04T12:00:05Z".
  std::string checkedAt;

  // What the verifier prints for the same session (its JSON object is the
  // base of the JSON report).
  cli::VerifierReport verifier;
  // The package's file name (its last path component).
  std::string packageName;
  // None until completeReport, or when the session already gave it.
  std::optional<PackageFileDigest> packageFile;
  // Whether the media was unlocked and verified. When it was not, the report
  // holds what the check gave and says why (kNotVerified): no key opened the
  // package, or the key opened it but its media did not verify (damaged, or
  // not the bytes its fingerprint names).
  bool unlocked = false;
  bool mediaFailed = false;

  // The address the Signature line recovered (as the window shows it, whether
  // or not the media verified) and its label in the known-signers book.
  std::optional<std::string> signerAddress;
  std::optional<std::string> signerLabel;
  std::optional<RecordFields> record;
  std::optional<DateStampFields> dateStamp;

  MediaKind mediaKind = MediaKind::none;
  // Where completeReport reads the verified image from; empty when there is
  // none to read.
  std::string mediaPath;
  std::optional<Thumbnail> thumbnail;
  // Why there is no thumbnail, when there is media but none was drawn.
  std::optional<std::string> thumbnailNote;
};

// The sentences a report adds.
namespace report_text {
// Why a report shows no verified media, by ReportModel::mediaFailed.
inline constexpr const char* kNotVerified[] = {
    "The package was not unlocked. This report holds what inspecting it gave.",
    "The package was unlocked, but its media did not verify; no media is shown as verified.",
};
inline constexpr const char* kAttestNotChecked = "not checked";
inline constexpr const char* kRecordHeading = "Proof record, as stated in the record";
inline constexpr const char* kNoRecord = "The package holds no proof record.";
inline constexpr const char* kFooter =
    "A passing check confirms this file and its signed record. It does not prove the physical "
    "scene was true.";
inline constexpr const char* kImageTooLarge =
    "The image is too large to draw a thumbnail; the check above still stands.";
inline constexpr const char* kImageUnreadable =
    "No thumbnail could be drawn from this image; the check above still stands.";
inline constexpr const char* kNoStill = "This report holds no still frame of the video.";
}  // namespace report_text

// The current time in UTC as "YYYY-MM-DDThh:mm:ssZ".
std::string utcNow();

// Copies the session's state into a model (see above). `packagePath` is the
// package as the user named it.
ReportModel reportFrom(const viewer::ViewerSession& session, const std::string& packagePath,
                       std::string tool);

// Reads what the model still needs from disk: the package file's size and
// SHA-256 when not known yet, and the thumbnail of a verified image or the
// still frame of a verified video when the caller gave none. Throws
// FileSystemError when the package cannot be read; a thumbnail or still that
// cannot be drawn leaves a note instead.
void completeReport(ReportModel& model);

// Size and SHA-256 of the file at `path`, read once from its start. Throws
// FileSystemError; CancelledError once `stop` is set.
PackageFileDigest digestFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The digest of a package computed on a thread of its own while the check
// reads the same file: the two reads go through the page cache together, so
// the file comes from the disk once and the hash costs the check no time of
// its own (hashing inside the unlock's reader would put SHA-256 of the whole
// package on the thread that decrypts it). Destroying it stops the hashing.
class BackgroundDigest {
 public:
  explicit BackgroundDigest(std::string path);
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Waits for the digest; throws what hashing threw.
  PackageFileDigest get();

 private:
  std::atomic<bool> _stop{false};
  std::optional<PackageFileDigest> _digest;
  std::exception_ptr _failure;
  std::thread _thread;
};

}  // namespace sigilmark::report
