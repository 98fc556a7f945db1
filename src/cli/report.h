// What the verifier prints: the session's state after a run, as one JSON
// object (--json) or as the lines the screen draws.
//
// The JSON object has exactly the keys of the verifier's contract, in this
// order: package, preview, error, checks, attest, then signer_label when a
// known-signers book is in use and date_stamp when the block time was asked
// for, then media, then damage when the media was found damaged (always, null
// or not, in a run asked to save the authentic part, followed by
// authentic_saved_to). Every text is
// written as valid UTF-8 whatever bytes it held (a package path may hold any);
// a save path that is not valid UTF-8 also comes as "saved_to_bytes", its
// bytes in hex, so that a script can find the file. The text report shows
// every outside text through terminalSafe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/export/media_damage.h"
#include "domain/export/proof_attest.h"
#include "domain/export/proof_package_restorer.h"
#include "viewer/date_stamp.h"
#include "viewer/proof_checks.h"
#include "viewer/viewer_session.h"

namespace sigilmark::cli {

// The preview fields the verifier reports.
struct PreviewSummary {
  int version = 1;
  std::string mime;
  std::int64_t length = 0;
  std::string fingerprint;
  bool hasRecord = false;

  static PreviewSummary of(const package::ProofPackagePreview& preview);
};

// The verified media fields the verifier reports.
struct MediaSummary {
  std::string title;
  std::string description;
  std::string downloadName;
  std::optional<std::string> savedTo{};
  // Whether saving replaced a file that was at savedTo.
  bool replaced = false;
};

struct VerifierReport {
  std::string package;  // the PACKAGE argument as given
  std::optional<PreviewSummary> preview;
  std::optional<std::string> error;
  std::vector<viewer::ProofCheckResult> checks;
  package::AttestState attest = package::AttestState::absent();
  std::optional<MediaSummary> media;
  // Added only when asked for, so that a run without them prints what it
  // always printed: "signer_label" when a known-signers book is in use, and
  // "date_stamp" when the block time was asked for (--block-time).
  bool signerBookInUse = false;
  std::optional<std::string> signerLabel;
  bool blockTimeAsked = false;
  std::optional<viewer::DateStamp> dateStamp;
  // Where the media is damaged, after an unlock that failed on it.
  std::optional<package::MediaDamage> damage;
  // Whether the run was asked to save the authentic part, and where it went.
  bool authenticAsked = false;
  std::optional<std::string> authenticSavedTo;
};

// What the verifier reports for `session`, opened from `packagePath`.
VerifierReport verifierReportOf(const viewer::ViewerSession& session,
                                const std::string& packagePath);

// One compact JSON object and a line break.
std::string renderJson(const VerifierReport& report);

// Human-readable lines: the package and its preview, the error sentence and
// the damage sentences under it, one
// "label — status. detail" line per check, and where the media was saved
// (with a "Replaced …" line when a file was replaced). A negative length in a
// version 1 meta is shown as unknown.
std::string renderText(const VerifierReport& report);

// 0 when no error was reported and no line failed, otherwise 1.
int exitCodeFor(const VerifierReport& report);

}  // namespace sigilmark::cli
