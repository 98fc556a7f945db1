#include "domain/export/proof_package_restorer.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/hex.h"

namespace sigilmark::package {

namespace {

constexpr std::size_t kMetaLengthOffset = 10;

}  // namespace

void ProofPackageRestorer::_readExact(PackageReader& reader, std::vector<std::uint8_t>& out,
                                      std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + count);
  if (!reader.readExact(std::span<std::uint8_t>(out).subspan(start))) {
    throw ProofPackageFormatException("Proof package header is truncated.");
  }
}

ProofPackagePreview ProofPackageRestorer::inspectFile(const std::string& path) const {
  // Exact reads: inspection never fetches a byte of the payload.
  PackageReader reader = PackageReader::openFile(path, /*readAhead=*/0);
  std::vector<std::uint8_t> bytes;
  _readExact(reader, bytes, kHeaderBytes);
  // The bound is checked before the meta is allocated, and before the magic
  // and version are looked at.
  const std::uint32_t metaLength = ProofContainer::_readUint32Be(bytes, kMetaLengthOffset);
  if (metaLength > kMaxMetaBytes) {
    throw ProofPackageFormatException("Proof package header is too large.");
  }
  _readExact(reader, bytes, metaLength);

  ProofPackagePreview preview = _inspectBytes(bytes);
  // Only the header and meta were read: the preview has no payload, and
  // nothing needs to outlive this call.
  preview.container.payload = {};
  preview.containerBytes = {};
  preview.path = path;
  return preview;
}

ProofPackagePreview ProofPackageRestorer::inspect(std::span<const std::uint8_t> bytes) const {
  return _inspectBytes(bytes);
}

ProofPackagePreview ProofPackageRestorer::inspect(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) const {
  const std::span<const std::uint8_t> view =
      bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
  ProofPackagePreview preview = _inspectBytes(view);
  preview.source = std::move(bytes);
  return preview;
}

ProofPackagePreview ProofPackageRestorer::_inspectBytes(std::span<const std::uint8_t> bytes) {
  ProofPackagePreview preview;
  try {
    preview.container = ProofContainer::decode(bytes);
  } catch (const FormatError& error) {
    throw ProofPackageFormatException(error.message());
  }
  const ProofContainerMeta& meta = preview.container.meta;
  preview.record = _readRecord(meta);
  try {
    preview.fingerprint = hex::normalizeHex64(meta.media.sha256);
  } catch (const InvalidArgumentError&) {
    throw ProofPackageFormatException(
        "Sigilmarked backup header carries an invalid media fingerprint.");
  }
  preview.mime = meta.media.mime;
  preview.length = meta.media.len;
  preview.containerBytes = bytes;
  return preview;
}

std::optional<proof::ProofRecord> ProofPackageRestorer::_readRecord(
    const ProofContainerMeta& meta) {
  if (!meta.proof) {
    return std::nullopt;
  }
  // A damaged record never stops a package from opening: it only goes without.
  try {
    return proof::ProofRecord::fromJson(*meta.proof);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sigilmark::package
