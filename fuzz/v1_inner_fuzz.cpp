// The version 1 inner envelope (4-byte length, inner meta JSON, media) fed
// arbitrary plaintext.
//
// Invariants: a failure is a FormatError; a success splits exactly at the
// declared length, keeps the media as a view of the tail, holds the inner
// meta object as the JSON reader reads it, takes title and description from
// it, and agrees with decodeMeta on the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "core/errors.h"
#include "domain/export/proof_v2_codec.h"
#include "domain/proof/json_reader.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;
using sigilmark::package::ProofSealedInner;

std::string textMember(const sigilmark::proof::Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> plaintext(data, size);
  ProofSealedInner inner;
  try {
    inner = ProofSealedInner::decode(plaintext);
  } catch (const sigilmark::FormatError&) {
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("the inner envelope throws only FormatError");
  }

  require(size >= 4, "a decoded envelope has its length prefix");
  const std::size_t metaLength = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                 (std::size_t{data[2]} << 8) | data[3];
  require(4 + metaLength <= size, "the inner meta lies within the plaintext");
  require(
      inner.media.data() == data + 4 + metaLength && inner.media.size() == size - 4 - metaLength,
      "the media is the tail after the inner meta");

  const std::string metaText(reinterpret_cast<const char*>(data) + 4, metaLength);
  const sigilmark::proof::Json expected = sigilmark::proof::readJson(metaText);
  require(expected.is_object(), "the inner meta is an object");
  require(inner.innerMeta == expected, "the inner meta is kept whole as read");
  require(inner.title == textMember(expected, "title"), "title from the inner meta");
  require(inner.description == textMember(expected, "description"),
          "description from the inner meta");
  require(inner.senderName.has_value() ==
              (expected.contains("sender_name") && expected["sender_name"].is_string()),
          "sender name when it is text");
  require(inner.gpsLatitude.has_value() == inner.gpsLongitude.has_value(),
          "GPS readings come in pairs");

  const ProofSealedInner alone = ProofSealedInner::decodeMeta(plaintext.subspan(4, metaLength));
  require(alone.innerMeta == inner.innerMeta && alone.title == inner.title &&
              alone.description == inner.description && alone.gpsLatitude == inner.gpsLatitude &&
              alone.gpsLongitude == inner.gpsLongitude && alone.senderName == inner.senderName,
          "decodeMeta reads the inner meta as decode does");
  require(alone.media.empty(), "decodeMeta has no media");
  return 0;
}
