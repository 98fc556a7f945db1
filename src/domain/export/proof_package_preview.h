// What inspecting a package gives: the decoded container and what the session
// shows about the package before it is unlocked.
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
  // After `inspect`, the whole container exactly as given (header, stored
  // meta, payload), viewed like `container.payload`; empty after
  // `inspectFile`. A version 2 unlock streams these bytes, so the stored meta
  // is judged as stored, not as re-encoded.
  std::span<const std::uint8_t> containerBytes;
  // Owner of the bytes that `container.payload` views, when the preview holds
  // them itself; null when the caller of `inspect(span)` keeps them alive.
  std::shared_ptr<const std::vector<std::uint8_t>> source;
};

}  // namespace sigilmark::package
