/*
 * Gathers what a report says from a viewer session, then fills in the parts that need file access.
 * reportFrom copies the session's state and derives the flags that completeReport later relies on:
 * unlocked, mediaKind and mediaPath decide whether a picture is attempted and from which file.
 * digestFile hashes a file in chunks and can be stopped between them. BackgroundDigest runs it on
 * its own thread and hands the result, or the exception, to whoever calls get(); a digest placed
 * in the model before completeReport saves a second read.
 */
#include "report/report_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/crypto/sha256.h"
#include "core/text.h"
#include "report/report_render.h"
#include "report/report_still.h"
#include "report/report_thumbnail.h"
#include "viewer/date_stamp.h"

namespace sigilmark::report {

namespace {

// "/tmp/a.pkg" gives "a.pkg", a bare name is returned whole, and a path ending in a slash gives an
// empty name.
std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lower-casing first makes "IMAGE/PNG" an image. rfind with position 0 matches only at the start,
// so it is a prefix test; audio and an empty type both end up as other.
MediaKind kindOf(const std::string& mime) {
  const std::string lowered = text::toLower(mime);
  if (lowered.rfind("image/", 0) == 0) {
    return MediaKind::image;
  }
  if (lowered.rfind("video/", 0) == 0) {
    return MediaKind::video;
  }
  return MediaKind::other;
}

// The record comes from the preview and so exists for a locked package, but the GPS text is taken
// from the verified media and needs both coordinates.
std::optional<RecordFields> recordOf(const viewer::ViewerSession& session) {
  const auto& preview = session.preview();
  if (!preview || !preview->record) {
    return std::nullopt;
  }
  const proof::ProofRecord& record = *preview->record;
  RecordFields fields;
  fields.capturedAt = record.manifest.capturedAt;
  fields.manifestHash = record.manifestHash;
  fields.transactionHash = record.chainTxHash;
  fields.contractAddress = record.contractAddress;
  fields.chainId = record.chainId;
  if (const auto& verified = session.verified();
      verified && verified->gpsLatitude && verified->gpsLongitude) {
    fields.gps = *verified->gpsLatitude + ", " + *verified->gpsLongitude;
  }
  return fields;
}

// True when at least one File line is confirmed; no File line at all counts as not confirmed.
bool fileConfirmed(const ReportModel& model) {
  return std::any_of(model.verifier.checks.begin(), model.verifier.checks.end(),
                     [](const viewer::ProofCheckResult& line) {
                       return line.label == viewer::check_text::kFileLabel &&
                              line.status == viewer::CheckStatus::confirmed;
                     });
}

}  // namespace

// Whole seconds in a fixed 20-character form, the shape readableTime in the layout recognises.
std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

ReportModel reportFrom(const viewer::ViewerSession& session, const std::string& packagePath,
                       std::string tool) {
  ReportModel model;
  model.tool = std::move(tool);
  model.version = SIGILMARK_VERSION;
  model.checkedAt = utcNow();
  // Filled before mediaFailed is worked out below, because that scans the verifier's check lines.
  model.verifier = cli::verifierReportOf(session, packagePath);
  model.packageName = lastComponent(packagePath);
  // The window asks for the block with every date-stamp check; the verifier
  // sets this from --block-time, so that its object is the one it prints.
  model.verifier.blockTimeAsked = session.dateStamp().has_value();
  model.unlocked = session.verified().has_value();
  // Without verified media, a damage map or a failed File line means the key
  // opened the package and the media is what failed.
  model.mediaFailed =
      !model.unlocked && (session.damage().has_value() ||
                          std::any_of(model.verifier.checks.begin(), model.verifier.checks.end(),
                                      [](const viewer::ProofCheckResult& line) {
                                        return line.label == viewer::check_text::kFileLabel &&
                                               line.status == viewer::CheckStatus::failed;
                                      }));
  model.record = recordOf(session);
  model.signerAddress = session.signerAddress();
  model.signerLabel = session.signerLabel();
  // No stamp leaves dateStamp empty, which removes the section. A stamp without a block time still
  // gets its sentence and note, if it has them.
  if (const auto& stamp = session.dateStamp()) {
    DateStampFields fields;
    fields.stamped = viewer::stampedSentence(*stamp);
    if (stamp->blockTime) {
      fields.blockTime = viewer::utcIsoText(*stamp->blockTime);
    }
    fields.note = stamp->note;
    model.dateStamp = std::move(fields);
  }
  // Without a preview the kind stays none, and completeReport then attempts no picture.
  if (session.preview()) {
    model.mediaKind = kindOf(session.preview()->mime);
  }
  // Only verified media sets a path, so the picture code is never pointed at a file that did not
  // verify.
  if (const auto& verified = session.verified()) {
    model.mediaPath = verified->mediaPath;
    if (model.mediaPath.empty() && session.lastSave()) {
      // Media unlocked straight to its save destination is read back from there.
      model.mediaPath = session.lastSave()->path;
    }
  }
  return model;
}

PackageFileDigest digestFile(const std::string& path, const std::atomic<bool>* stop) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOCTTY stops a terminal
  // device from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once, since building the message or closing the file could change it.
    const int code = errno;
    throw FileSystemError("Could not open " + path + ": " + std::strerror(code), path, code);
  }
  crypto::Sha256 hasher;
  PackageFileDigest digest;
  std::vector<std::uint8_t> buffer(1024 * 1024);
  for (;;) {
    // Checked before each read of up to 1 MiB, so a stop takes effect after the current chunk.
    // Relaxed order is enough because the flag guards no other data.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      ::close(fd);
      throw CancelledError();
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is repeated; nothing was consumed, so the hash is unaffected.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      throw FileSystemError("Could not read " + path + ": " + std::strerror(code), path, code);
    }
    if (got == 0) {
      break;
    }
    // Only the bytes just read are hashed, as a read may fill less than the buffer. An empty file
    // skips this and yields size 0 with the hash of no bytes.
    hasher.update({buffer.data(), static_cast<std::size_t>(got)});
    digest.size += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  const crypto::Digest32 sum = hasher.finish();
  digest.sha256 = text::toHex(sum);
  return digest;
}

// The thread starts inside this initialiser and uses the other members at once, so _thread must
// stay the last one declared.
BackgroundDigest::BackgroundDigest(std::string path)
    : _thread([this, path = std::move(path)] {
        try {
          _digest = digestFile(path, &_stop);
        } catch (...) {
          // An exception leaving a thread's function would end the program, so it is stored for
          // get() to rethrow.
          _failure = std::current_exception();
        }
      }) {}

// The flag is set before joining, otherwise destruction would wait for the whole file. After get()
// the thread is already joined and the join is skipped.
BackgroundDigest::~BackgroundDigest() {
  _stop = true;
  if (_thread.joinable()) {
    _thread.join();
  }
}

// Joining first makes the worker's writes visible here. Later calls skip the join and return the
// same digest or throw the same failure again.
PackageFileDigest BackgroundDigest::get() {
  if (_thread.joinable()) {
    _thread.join();
  }
  if (_failure) {
    std::rethrow_exception(_failure);
  }
  return *_digest;
}

// A digest already in the model is kept. A package that can't be read throws here, before any
// picture is tried.
void completeReport(ReportModel& model) {
  if (!model.packageFile) {
    model.packageFile = digestFile(model.verifier.package);
  }
  // A thumbnail supplied by the caller is kept, and locked media is never drawn.
  if (model.thumbnail || !model.unlocked) {
    return;
  }
  if (model.mediaKind == MediaKind::image && !model.mediaPath.empty()) {
    ThumbnailResult drawn = thumbnailOfImageFileLoaded(model.mediaPath);
    model.thumbnail = std::move(drawn.thumbnail);
    model.thumbnailNote = std::move(drawn.note);
  } else if (model.mediaKind == MediaKind::video) {
    // A video is decoded only once its bytes are the ones the package's
    // fingerprint names. Audio in a video container has neither a still nor a
    // note.
    ThumbnailResult still = model.mediaPath.empty() || !fileConfirmed(model)
                                ? ThumbnailResult{std::nullopt, report_text::kNoStill}
                                : stillOfVideoFileLoaded(model.mediaPath);
    model.thumbnail = std::move(still.thumbnail);
    model.thumbnailNote = std::move(still.note);
  }
}

}  // namespace sigilmark::report
