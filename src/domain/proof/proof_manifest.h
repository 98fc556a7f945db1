// The signed proof record a package may carry.
//
// Records are immutable values. fromJson is lenient about unknown keys and
// strict about types; it keeps hashes and addresses exactly as stored. toJson
// writes a fixed key set with normalised values, so the canonical text of a
// manifest (and hence its hash) does not depend on key order, blanks or the
// letter case of addresses in the stored JSON.
//
// Canonical texts and their hashes come from canonical_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/proof/json_reader.h"

namespace sigilmark::proof {

// The registry contract that holds the date stamps, used when a record names
// none: "0x" and 40 hex digits in EIP-55 mixed case.
const std::string& defaultContractAddress();

// A reference to a chain block ("lower_bound" of a manifest).
struct ProofLowerBound {
  std::int64_t block = 0;
  std::string blockHash;  // as stored
  std::string chain = "polygon";

  // Throws TypeError for a missing or mistyped member.
  static ProofLowerBound fromJson(const Json& object);
  // {"block", "block_hash" (trimmed, lower-cased), "chain"}.
  Json toJson() const;
};

// The manifest that describes the media and its owner.
struct ProofManifest {
  std::int64_t v = 1;
  std::string mediaSha256;  // as stored
  std::int64_t mediaLen = 0;
  std::string mime;
  std::string capturedAt;    // as stored, checked against the date-time form
  std::string ownerAddress;  // as stored
  std::string deviceKeyClass = "software";
  std::optional<ProofLowerBound> lowerBound;

  // Throws TypeError for a missing or mistyped member and FormatError for a
  // "captured_at" that is not a date-time text.
  static ProofManifest fromJson(const Json& object);
  // The fixed key set with normalised values. Throws the InvalidArgumentError
  // of hex::normalizeHex64 when "media_sha256" is not 32-byte hex.
  Json toJson() const;
  // canonicalizeJson(toJson()); its sha256HexUtf8 is the manifest hash.
  std::string toCanonicalJson() const;
};

// The record under a container meta's "proof" key.
struct ProofRecord {
  ProofManifest manifest;
  std::string manifestHash;    // as stored
  std::string ownerSignature;  // as stored
  std::optional<std::string> deviceSignature;
  std::optional<std::string> chainTxHash;
  std::optional<std::int64_t> anchorBlockNumber;
  std::string contractAddress = defaultContractAddress();
  std::int64_t chainId = 137;

  // Throws TypeError for a missing or mistyped member and FormatError from
  // the manifest's "captured_at".
  static ProofRecord fromJson(const Json& object);
  // Throws as ProofManifest::toJson does.
  Json toJson() const;
};

}  // namespace sigilmark::proof
