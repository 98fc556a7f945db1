// Strict JSON reading for everything that comes from outside: container metas,
// proof records, inner metadata and JSON-RPC answers.
//
// One JSON text (RFC 8259) is read from strict UTF-8 bytes, with the number
// model of an ECMAScript-compatible reader that keeps integers signed 64-bit:
//  - an integer literal that fits int64 becomes number_integer;
//  - every other number (a fraction, an exponent, or an integer outside int64)
//    becomes number_float. Large integers are thus kept approximately instead
//    of failing the whole document; canonical JSON later rejects or rewrites
//    them by its own rules.
// Duplicate object keys: the last one wins, as ECMAScript's JSON.parse does.
// A \u escape of an unpaired surrogate is carried in the string as its 3-byte
// generalized-UTF-8 form (ED A0 80..ED BF BF), so canonicalizeJson can write it
// back as a lower-case \udxxx escape; no other invalid UTF-8 is ever produced.
//
// The reader is iterative and never recurses, so hostile nesting cannot exhaust
// the stack; nesting deeper than kMaxJsonDepth is rejected.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sigilmark::proof {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects that readJson accepts.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON text. Throws FormatError with a readable message on invalid
// UTF-8, a leading byte-order mark (not JSON), invalid JSON, trailing content,
// or nesting deeper than kMaxJsonDepth.
Json readJson(std::string_view bytes);

}  // namespace sigilmark::proof
