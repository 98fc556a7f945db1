// ProofPackageRestorer: inspects proof packages and unlocks them.
//
// Inspection reads only the 14-byte header and the meta of a package, never
// its payload, and needs no key. `inspectFile` opens only a regular file
// (without blocking on a FIFO), rejects a meta longer than 8 MiB before
// allocating for it and closes the file on every path. Failures
// reach the caller as ProofPackageFormatException (a sentence for the user);
// FileSystemError, TypeError and InvalidArgumentError pass through unchanged.
// The restorer keeps no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/progress.h"
#include "core/crypto/archive_encryption_handler.h"
#include "core/crypto/bytes.h"
#include "domain/export/media_damage.h"
#include "domain/export/media_stream.h"
#include "domain/export/proof_container.h"
#include "domain/export/proof_package_preview.h"
#include "domain/export/proof_v2_codec.h"
#include "domain/export/verified_proof_media.h"
#include "domain/proof/proof_manifest.h"

namespace sigilmark::package {

// What an unlock finds out about damaged media, when the caller asks.
struct DamageProbe {
  // In: where an unlock to a file keeps the authentic part of damaged
  // version 2 media (the chunks before the first damage, as the unlock wrote
  // them), in the output's own folder; none keeps nothing.
  std::optional<std::string> keepAuthenticAt;
  // Out: where the media is damaged, when the unlock failed on its media: a
  // version 1 fingerprint mismatch (sealed as one block), or a version 2
  // stream whose chunks fail after chunk 0 opened.
  std::optional<MediaDamage> damage;
  // Out: whether the authentic part now lies at keepAuthenticAt (never when
  // there is no authentic chunk before the first damage).
  bool keptAuthentic = false;
};

class ProofPackageRestorer {
 public:
  // Reads the header and the meta of the file at `path` and nothing else.
  // Throws ProofPackageFormatException; FileSystemError (with errno) when the
  // file cannot be opened or read; TypeError and InvalidArgumentError from the
  // meta pass through.
  ProofPackagePreview inspectFile(const std::string& path) const;

  // Inspects container bytes (whole, or header and meta only). The preview's
  // payload views `bytes`, which the caller keeps alive while it is used.
  ProofPackagePreview inspect(std::span<const std::uint8_t> bytes) const;
  // The same, with the preview sharing ownership of the bytes.
  ProofPackagePreview inspect(std::shared_ptr<const std::vector<std::uint8_t>> bytes) const;

  // Unlocking
  //
  // Both unlocks derive the key with PBKDF2 from the meta's salt and
  // iteration count (a count below 1 is a ProofPackageFormatException before
  // any work), decrypt the media, and check its SHA-256 against the preview's
  // fingerprint. Failures: ProofPackagePasswordException (the key did not
  // open the package), ProofPackageFormatException (malformed, with its
  // sentence), ProofPackageIntegrityException (the media does not match),
  // judged in that order; CancelledError, FileSystemError, TypeError and
  // InvalidArgumentError pass through. The derived key is wiped after use.

  ProofPackageRestorer() = default;
  explicit ProofPackageRestorer(crypto::DefaultArchiveEncryptionHandler handler)
      : encryptionHandler(handler) {}

  // Decrypts the media into `outputPath`, streaming either version. The file
  // appears at `outputPath` only once verified (replacing any file there);
  // on every failure (a wrong key, a damaged package, cancellation) a file
  // that was at `outputPath` before is left exactly as it was, and a process
  // killed mid-unlock leaves no decrypted byte behind (on a file system with
  // unnamed files; elsewhere a hidden staging file may remain after a kill,
  // though never after a failure). Temporary media (to be
  // shown and deleted) is never synced to the disk; durable media is synced
  // before it appears.
  //
  // With `probe`, a failure on damaged media also maps the damage (walking a
  // version 2 stream once more with the same derived key, within the same
  // progress and cancellation) before the failure is thrown; see DamageProbe.
  VerifiedProofMedia unlockToFile(const std::string& outputPath, std::string_view key,
                                  const ProofPackagePreview& preview, const Progress& progress = {},
                                  MediaDurability durability = MediaDurability::temporary,
                                  DamageProbe* probe = nullptr) const;

  // Decrypts the media into `sink` and returns once it is verified, with an
  // empty mediaPath: nothing is committed anywhere, and the caller decides
  // what becomes of the sink's bytes (a save puts them in place). When this
  // throws, the sink may hold part of the media and must be discarded. Write
  // failures of the sink are reported as unlockToFile reports those of its
  // file.
  // With `probe`, maps damaged media as unlockToFile does (keeping nothing).
  VerifiedProofMedia unlockInto(MediaSink& sink, std::string_view key,
                                const ProofPackagePreview& preview, const Progress& progress = {},
                                DamageProbe* probe = nullptr) const;

  // Decrypts the media into memory and judges the attestation.
  UnlockedProofPackage unlock(std::string_view key, const ProofPackagePreview& preview,
                              const Progress& progress = {}) const;

  // Version 1 payloads of in-memory unlocks are opened through this handler.
  crypto::DefaultArchiveEncryptionHandler encryptionHandler;

 private:
  // Unlocking steps.
  static crypto::Key32 _deriveKey(const ProofContainer& container, std::string_view key,
                                  const Progress& progress);
  static crypto::Bytes _decodeBase64(std::string_view text);
  static ProofV2Unlock _unlockV2(std::string_view key, const ProofPackagePreview& preview,
                                 const MediaSinkOpener& openOutput, const Progress& progress,
                                 DamageProbe* probe = nullptr);
  // Either version into the sink `openOutput` gives; the result has no mediaPath.
  static VerifiedProofMedia _unlockToSink(const MediaSinkOpener& openOutput, std::string_view key,
                                          const ProofPackagePreview& preview,
                                          const Progress& progress, DamageProbe* probe = nullptr);
  static VerifiedProofMedia _unlockV1ToSink(const MediaSinkOpener& openOutput, std::string_view key,
                                            const ProofPackagePreview& preview,
                                            const Progress& progress);
  UnlockedProofPackage _unlockV1(std::string_view key, const ProofPackagePreview& preview,
                                 const Progress& progress) const;

  // Inspection steps.
  static void _readExact(PackageReader& reader, std::vector<std::uint8_t>& out, std::size_t count);
  static ProofPackagePreview _inspectBytes(std::span<const std::uint8_t> bytes);
  static std::optional<proof::ProofRecord> _readRecord(const ProofContainerMeta& meta);
};

}  // namespace sigilmark::package
