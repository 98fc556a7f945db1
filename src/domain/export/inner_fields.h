// The descriptive fields a sender seals with the media, read from the inner
// meta of either package version in one way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/proof/json_reader.h"

namespace sigilmark::package {

using proof::Json;

struct InnerFields {
  // "title" and "description" as stored; empty when absent or not text.
  std::string title;
  std::string description;
  // The GPS texts, only when the inner meta holds a valid coordinate pair.
  std::optional<std::string> gpsLatitude;
  std::optional<std::string> gpsLongitude;
  // "sender_name" as stored, when it is text.
  std::optional<std::string> senderName;
  // The whole inner meta object, every key and value as decoded: the
  // attestation signs over its raw values.
  Json innerMeta;

  // The fields of the inner meta object `object`, which is kept whole. A
  // field of another type than text is absent, never an error.
  static InnerFields read(Json object);
};

// The member `key` of the inner meta `object` when it is text; none when it
// is absent or of another type.
std::optional<std::string> innerText(const Json& object, std::string_view key);

}  // namespace sigilmark::package
