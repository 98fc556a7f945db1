// The results of unlocking a package, and the name its media is saved under.
//
// `VerifiedProofMedia` names a file that holds media whose SHA-256 matched
// the package's fingerprint; the caller owns that file from the moment it has
// the value and removes it with deleteMedia(). `UnlockedProofPackage` holds
// the media in memory. Both carry the inner fields, the whole inner meta
// object among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/export/inner_fields.h"
#include "domain/export/proof_attest.h"
#include "domain/export/proof_package_preview.h"
#include "domain/proof/json_reader.h"

namespace sigilmark::package {

// The result of ProofPackageRestorer::unlockToFile.
struct VerifiedProofMedia : InnerFields {
  ProofPackagePreview preview;
  // The file name suggested when the user saves the media.
  std::string downloadName;
  // The decrypted, verified media: the output path the caller gave.
  std::string mediaPath;

  // Removes the file at mediaPath if one is there; a missing file (or
  // something other than a file) is left alone and is not a failure. Never
  // touches the directory. Throws FileSystemError when removal fails.
  void deleteMedia() const;
};

// The result of the in-memory ProofPackageRestorer::unlock.
struct UnlockedProofPackage : InnerFields {
  ProofPackagePreview preview;
  std::vector<std::uint8_t> media;
  // The attestation judged against the preview's record.
  AttestState attest;
};

// The suggested save name: the title lower-cased, every run of characters
// outside a-z and 0-9 made one underscore, one underscore trimmed at each end
// ("derravon_media" when nothing is left), then extensionForMime(mime).
std::string downloadNameFor(std::string_view mime, std::string_view title);

// The extension, with its dot, of the first of jpeg, jpg, png, webp, gif,
// mp4, quicktime, mov, webm, mpeg, wav, aac that occurs in the lower-cased
// MIME type; ".bin" when none does.
std::string extensionForMime(std::string_view mime);

}  // namespace sigilmark::package
