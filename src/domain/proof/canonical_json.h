// The canonical JSON over which records, attestations and container metas
// are hashed and signed, and the hash of such a text.
//
// canonicalizeJson writes any value readJson can produce (and any toJson
// result) without recursion: keys sorted by UTF-16 code units, null members
// dropped, integers only, a fixed set of escapes.
#pragma once

#include <string>
#include <string_view>

#include "domain/proof/json_reader.h"

namespace sigilmark::proof {

// The canonical text of `value`. Throws InvalidArgumentError for a number that
// is not whole ("Canonical JSON only accepts integers, got ...") or for a
// value that is not JSON ("Unsupported canonical JSON type: ...").
std::string canonicalizeJson(const Json& value);

// SHA-256 of the UTF-8 bytes of `text`, as 64 lower-case hex digits. Throws
// SigilmarkError when the digest cannot be made.
std::string sha256HexUtf8(std::string_view text);

}  // namespace sigilmark::proof
