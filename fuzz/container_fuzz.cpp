// Container decoding and inspection fed arbitrary bytes.
//
// Invariants:
//  - a failure is one of the documented kinds (the user's sentence, a type
//    error or an argument error from the meta) and gives no preview;
//  - inspecting the bytes in memory and inspecting the same bytes as a file
//    (which reads only the header and meta) agree;
//  - a success re-encodes to a container that inspects to the same values,
//    and encoding that again gives the same bytes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "domain/export/proof_package_restorer.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;
using sigilmark::package::ProofPackagePreview;
using sigilmark::package::ProofPackageRestorer;

// How one inspection ended: a preview, or the kind and text of its failure.
struct Outcome {
  std::optional<ProofPackagePreview> preview;
  int failureKind = 0;
  std::string message;
};

template <typename Inspect>
Outcome inspectOnce(Inspect&& inspect) {
  Outcome outcome;
  try {
    outcome.preview = inspect();
  } catch (const sigilmark::ProofPackageFormatException& error) {
    outcome.failureKind = 1;
    outcome.message = error.what();
  } catch (const sigilmark::TypeError& error) {
    outcome.failureKind = 2;
    outcome.message = error.what();
  } catch (const sigilmark::InvalidArgumentError& error) {
    outcome.failureKind = 3;
    outcome.message = error.what();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("inspection throws only the documented kinds");
  }
  return outcome;
}

bool isLowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void requireSameValues(const ProofPackagePreview& a, const ProofPackagePreview& b) {
  require(a.container.version == b.container.version, "same version");
  require(a.container.meta.toJson() == b.container.meta.toJson(), "same meta");
  require(a.fingerprint == b.fingerprint, "same fingerprint");
  require(a.mime == b.mime, "same mime");
  require(a.length == b.length, "same length");
  require(a.record.has_value() == b.record.has_value(), "same record presence");
}

const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("sigilmark-container-fuzz-" + std::to_string(::getpid()) + ".dvnproof");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const ProofPackageRestorer restorer;

  const Outcome inMemory = inspectOnce([&] { return restorer.inspect(bytes); });

  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Outcome fromFile =
      inspectOnce([&] { return restorer.inspectFile(scratchFile().string()); });
  std::filesystem::remove(scratchFile());

  // The file is read as far as its header and meta go; when both are there
  // the two inspections see the same bytes and must agree to the sentence.
  // Otherwise the file read stops first, with its own sentence, and the
  // bytes in memory fail too.
  const bool headerAndMetaPresent = size >= 14 && [&] {
    const std::size_t metaLength = (std::size_t{data[10]} << 24) | (std::size_t{data[11]} << 16) |
                                   (std::size_t{data[12]} << 8) | data[13];
    return metaLength <= sigilmark::package::kMaxMetaBytes && 14 + metaLength <= size;
  }();
  if (!headerAndMetaPresent) {
    require(!inMemory.preview && !fromFile.preview, "a cut-short package gives no preview");
    require(fromFile.message == "Proof package header is truncated." ||
                fromFile.message == "Proof package header is too large.",
            "a cut-short file fails in the header read");
    return 0;
  }
  if (inMemory.message != fromFile.message) {
    std::fprintf(stderr, "memory: %s\nfile: %s\n", inMemory.message.c_str(),
                 fromFile.message.c_str());
  }
  require(inMemory.failureKind == fromFile.failureKind, "file and memory inspection agree");
  require(inMemory.message == fromFile.message, "file and memory inspection give one sentence");
  if (!inMemory.preview) {
    require(!fromFile.preview, "a failure gives no preview");
    return 0;
  }
  const ProofPackagePreview& preview = *inMemory.preview;
  requireSameValues(preview, *fromFile.preview);
  require(fromFile.preview->container.payload.empty(), "file inspection reads no payload");

  require(preview.container.version == 1 || preview.container.version == 2, "version 1 or 2");
  require(isLowerHex64(preview.fingerprint), "fingerprint is 64 lower-case hex digits");
  const auto payload = preview.container.payload;
  require(
      payload.empty() || (payload.data() >= data && payload.data() + payload.size() == data + size),
      "payload is the tail of the bytes given");

  // A meta that has no canonical form (a fraction in the raw record, say)
  // cannot be written back; that is a documented argument error.
  try {
    (void)preview.container.meta.toCanonicalJson();
  } catch (const sigilmark::InvalidArgumentError&) {
    return 0;
  }
  const std::vector<std::uint8_t> encoded = preview.container.encode();
  const Outcome again = inspectOnce([&] { return restorer.inspect(encoded); });
  if (!again.preview) {
    std::fprintf(stderr, "re-encoded container failed: %s\n", again.message.c_str());
    fail("a re-encoded container inspects");
  }
  requireSameValues(preview, *again.preview);
  require(std::equal(payload.begin(), payload.end(), again.preview->container.payload.begin(),
                     again.preview->container.payload.end()),
          "re-encoding keeps the payload");
  require(again.preview->container.encode() == encoded, "encoding is stable");
  return 0;
}
