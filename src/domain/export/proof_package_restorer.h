// ProofPackageRestorer: inspects proof packages and unlocks them.
//
// Inspection reads only the 14-byte header and the meta of a package, never
// its payload, and needs no key. `inspectFile` rejects a meta longer than
// 8 MiB before allocating for it and closes the file on every path. Failures
// reach the caller as ProofPackageFormatException (a sentence for the user);
// FileSystemError, TypeError and InvalidArgumentError pass through unchanged.
// The restorer keeps no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/export/proof_container.h"
#include "domain/proof/proof_manifest.h"

namespace sigilmark::package {

// What the session shows about a package before it is unlocked.
struct ProofPackagePreview {
  // The decoded container. After `inspectFile` its payload is empty; after
  // `inspect` it views the bytes given (see `source`).
  ProofContainer container;
  // The media SHA-256 from the meta: 64 lower-case hex digits, no "0x".
  std::string fingerprint;
  // The media MIME type as stored in the meta.
  std::string mime;
  // The media length from the meta.
  std::int64_t length = 0;
  // The proof record, or none when absent or unreadable.
  std::optional<proof::ProofRecord> record;
  // The package file; none for an in-memory inspection.
  std::optional<std::string> path;
  // Owner of the bytes that `container.payload` views, when the preview holds
  // them itself; null when the caller of `inspect(span)` keeps them alive.
  std::shared_ptr<const std::vector<std::uint8_t>> source;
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

 private:
  // Inspection steps.
  static void _readExact(int fd, const std::string& path, std::vector<std::uint8_t>& out,
                         std::size_t count);
  static ProofPackagePreview _inspectBytes(std::span<const std::uint8_t> bytes);
  static std::optional<proof::ProofRecord> _readRecord(const ProofContainerMeta& meta);
};

}  // namespace sigilmark::package
