/*
 * Checks how a proof container is read, validated and written: a header with magic, version and
 * meta length, then a JSON meta, then the payload. The decode tests damage one part of a good
 * container and compare the error with a fixed sentence, which pins the order of the checks as
 * well as the rules. The meta and chunking tests call the inner readers without a container around
 * them. The encode tests decode a meta from text first and then write it, since reading keeps
 * values as stored and writing normalises them. A decoded payload points into the source bytes, so
 * those must outlive the container.
 */
#include "domain/export/proof_container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"

namespace sigilmark::package {
namespace {

namespace expected = testing::expected;

using testing::containerBytes;
using testing::containerHeader;
using testing::fakeSha256Hex;
using testing::metaV1Text;
using testing::metaV2Text;

// Has to be a bare lowercase hash: the version 2 canonical test expects it to come out of writing
// unchanged.
const std::string kSha = fakeSha256Hex();

// Copies the characters without a terminating zero, so the vector is exactly as long as the text.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// A version 2 meta with the given chunking members (text spliced into the object).
std::string v2Meta(std::int64_t len, const std::string& chunking) {
  // The length is inserted unchecked, so a caller can ask for -1. The version member has to stay
  // first: it fills positions 1 to 5 of the text, and the mismatch cases swap it with replace(1,
  // 5, ...). The last two braces close the chunking object and the whole meta.
  return R"({"v":2,"kdf":{"iterations":1,"salt_b64":"AA=="},"media":{"len":)" +
         std::to_string(len) + R"(,"mime":"m","sha256":")" + kSha + R"("},"chunking":{)" +
         chunking + "}}";
}

// The chunks member is left out so that each caller can add its own count. For 10 bytes in chunks
// of 1024 there is one data chunk plus the metadata chunk, so 2 is right and 3 is a mismatch.
const std::string kGoodChunking =
    R"("aad":"dvnproof-v2-aad","nonce":"counter-v1","plain_chunk_bytes":1024)";

// Pairs damaged bytes with the exact message that decode must give for them. The name only labels
// the trace of a failing case.
struct DecodeFailure {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string message;
};

// Where a case has more than one fault, the expected sentence tells which check runs first. A
// caller sees a single message per container, so reordering the checks in decode changes what is
// reported.
TEST(ProofContainerDecodeTest, EachMalformedContainerFailsWithItsSentence) {
  const std::string v1 = metaV1Text(10, kSha);
  std::vector<std::uint8_t> wrongMagic = containerBytes(1, v1);
  // Changes a single byte and leaves the version, length and meta valid, so nothing but the magic
  // can be the reason for refusal.
  wrongMagic[0] = 'd';
  std::vector<std::uint8_t> truncated = containerBytes(1, v1);
  // The header still states the full meta length, which is now one more than the bytes that follow
  // it.
  truncated.pop_back();
  // States a meta of one byte and supplies none, the smallest length that can run past the end.
  std::vector<std::uint8_t> headerOnlyLying = containerHeader(1, 1);

  // Sizes and magic come first, then the container version, the meta bounds, the shape of the meta
  // and the match between header and meta. The largest 32-bit length must not wrap when the header
  // size is added to it, or the bounds check would pass. A version 2 meta without chunking is
  // reported as missing chunking even under a version 1 header, so that check precedes the version
  // match. A version 1 header refuses chunking even when the meta itself says 1.
  const std::vector<DecodeFailure> cases = {
      {"empty", {}, expected::kFileTooSmall},
      {"thirteen_bytes", std::vector<std::uint8_t>(13, 'D'), expected::kFileTooSmall},
      {"wrong_magic", wrongMagic, expected::kNotAPackage},
      {"magic_checked_before_size", bytesOf("NOTAPROOF_AND_MORE"), expected::kNotAPackage},
      {"version_0", containerBytes(0, v1), "Unsupported proof package version 0."},
      {"version_3", containerBytes(3, v1), "Unsupported proof package version 3."},
      {"version_65535", containerBytes(65535, v1), "Unsupported proof package version 65535."},
      {"meta_one_byte_short", truncated, expected::kHeaderTruncated},
      {"meta_missing", headerOnlyLying, expected::kHeaderTruncated},
      {"meta_length_max", containerHeader(1, 0xFFFFFFFFu), expected::kHeaderTruncated},
      {"meta_array", containerBytes(1, "[]"), expected::kMetaNotObject},
      {"meta_text", containerBytes(1, "\"x\""), expected::kMetaNotObject},
      {"meta_number", containerBytes(1, "7"), expected::kMetaNotObject},
      {"meta_true", containerBytes(1, "true"), expected::kMetaNotObject},
      {"meta_null", containerBytes(1, "null"), expected::kMetaNotObject},
      {"missing_kdf", containerBytes(1, R"({"media":{}})"), expected::kMissingKdfOrMedia},
      {"media_not_object", containerBytes(1, R"({"kdf":{},"media":[]})"),
       expected::kMissingKdfOrMedia},
      {"v2_without_chunking", containerBytes(1, R"({"kdf":{},"media":{},"v":2})"),
       expected::kMissingChunking},
      {"v1_header_v2_meta", containerBytes(1, metaV2Text(10, kSha, 4)), expected::kVersionMismatch},
      {"v1_header_with_chunking",
       containerBytes(1, v2Meta(10, kGoodChunking + R"(,"chunks":2)").replace(1, 5, "\"v\":1")),
       expected::kVersionMismatch},
      {"v2_header_v1_meta", containerBytes(2, v1), expected::kVersionMismatch},
      {"v2_header_v3_meta",
       containerBytes(2, v2Meta(10, kGoodChunking + R"(,"chunks":2)").replace(1, 5, "\"v\":3")),
       expected::kVersionMismatch},
      {"v2_bad_mode",
       containerBytes(
           2, v2Meta(10, R"("aad":"x","nonce":"counter-v1","chunks":2,"plain_chunk_bytes":1024)")),
       expected::kUnsupportedChunkedMode},
      {"v2_bad_size",
       containerBytes(
           2,
           v2Meta(
               10,
               R"("aad":"dvnproof-v2-aad","nonce":"counter-v1","chunks":2,"plain_chunk_bytes":0)")),
       expected::kUnsupportedChunkSize},
      {"v2_bad_count", containerBytes(2, v2Meta(10, kGoodChunking + R"(,"chunks":3)")),
       expected::kChunkCountMismatch},
  };
  for (const DecodeFailure& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ProofContainer::decode(c.bytes);
      // Reached only if decode returned. It records a failure without leaving the loop, so the
      // remaining cases still run. An exception of another type is not caught here and ends the
      // whole test.
      ADD_FAILURE() << "decoded";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

TEST(ProofContainerDecodeTest, InvalidUtf8AndJsonAreFormatErrorsWithTheReadersMessage) {
  // Covers an empty meta, a byte that can't occur in UTF-8, an object that is never closed, and a
  // byte order mark in front of a good object. The mark is refused rather than skipped.
  for (const std::string& meta : {std::string(), std::string("{\"a\":\"\xFF\"}"), std::string("{"),
                                  std::string("\xEF\xBB\xBF{}")}) {
    SCOPED_TRACE(meta);
    try {
      ProofContainer::decode(containerBytes(1, meta));
      ADD_FAILURE() << "decoded";
    } catch (const FormatError& error) {
      // The wording belongs to the JSON reader, so the test asks only that some text reaches the
      // caller.
      EXPECT_STRNE(error.message(), "");
    }
  }
}

TEST(ProofContainerDecodeTest, PayloadIsAViewOfTheBytesAfterTheMeta) {
  const std::string meta = metaV1Text(10, kSha);
  // Kept in a named variable because the container's payload refers to this memory; a temporary
  // would be gone before the checks below.
  const std::vector<std::uint8_t> bytes = containerBytes(1, meta, "PAYLOAD");
  const ProofContainer container = ProofContainer::decode(bytes);
  EXPECT_EQ(container.version, 1);
  // Comparing addresses rather than contents proves that decode made no copy, and that the payload
  // starts right behind the header and meta.
  EXPECT_EQ(container.payload.data(), bytes.data() + kHeaderBytes + meta.size());
  EXPECT_EQ(container.payload.size(), 7u);

  // A file that ends with its meta is complete: the payload is empty and no error is raised.
  const std::vector<std::uint8_t> headOnly = containerBytes(1, meta);
  EXPECT_TRUE(ProofContainer::decode(headOnly).payload.empty());
}

TEST(ProofContainerDecodeTest, ReadsMetaValuesAndFillsDefaults) {
  // Bends several members at once. The iterations 150000.9 lose their fraction, the mime and the
  // prefixed hash keep their stored spelling, and the unknown member is ignored. The chunking
  // member is text rather than an object, so it counts as absent and does not clash with the
  // version 1 header.
  const std::vector<std::uint8_t> bytes = containerBytes(
      1,
      R"({"kdf":{"iterations":150000.9,"salt_b64":"c2FsdA=="},"media":{"len":12,"mime":"Image/PNG","sha256":"0X)" +
          kSha + R"("},"extra":1,"proof":{"manifest":null},"chunking":"no"})");
  const ProofContainer container = ProofContainer::decode(bytes);
  const ProofContainerMeta& meta = container.meta;
  EXPECT_EQ(meta.v, 1);
  EXPECT_EQ(meta.cipher, "aes-256-gcm");
  EXPECT_EQ(meta.kdf.alg, "pbkdf2-hmac-sha256");
  EXPECT_EQ(meta.kdf.iterations, 150000);
  EXPECT_EQ(meta.kdf.saltB64, "c2FsdA==");
  EXPECT_EQ(meta.media.len, 12);
  EXPECT_EQ(meta.media.mime, "Image/PNG");
  EXPECT_EQ(meta.media.sha256, "0X" + kSha);
  EXPECT_FALSE(meta.chunking.has_value());
  ASSERT_TRUE(meta.proof.has_value());
  // Reading keeps a null inside proof; null members are dropped only when the canonical text is
  // written.
  EXPECT_TRUE(meta.proof->contains("manifest"));
}

TEST(ProofContainerDecodeTest, EmptyVersion2MediaHasOneChunk) {
  // With no media there are no data chunks, which leaves the metadata chunk alone, so the count
  // must be 1 and not 0.
  const std::vector<std::uint8_t> bytes =
      containerBytes(2, v2Meta(0, kGoodChunking + R"(,"chunks":1)"));
  const ProofContainer container = ProofContainer::decode(bytes);
  EXPECT_EQ(container.version, 2);
  ASSERT_TRUE(container.meta.chunking.has_value());
  EXPECT_EQ(container.meta.chunking->chunks, 1);
}

TEST(ProofContainerDecodeTest, NegativeVersion2MediaLengthIsAnInvalidArgument) {
  // Mode and chunk size are good, so checking gets as far as the count. The length is refused
  // there under the same name that chunkCountFor reports, and the error is an
  // InvalidArgumentError, which a handler for FormatError alone has to expect as well.
  const std::vector<std::uint8_t> bytes =
      containerBytes(2, v2Meta(-1, kGoodChunking + R"(,"chunks":1)"));
  try {
    ProofContainer::decode(bytes);
    ADD_FAILURE() << "decoded";
  } catch (const InvalidArgumentError& error) {
    EXPECT_EQ(error.name(), "mediaLength");
    EXPECT_EQ(error.value(), "-1");
  }
}

// --- meta reading ----------------------------------------------------------

struct MetaCase {
  const char* name;
  std::string json;
  std::string formatMessage;  // empty: a TypeError is expected
};

// fromJson stops at the first problem, and the cases pin that order: kdf and media must be present
// before v is read, and a chunking object is read before its absence is judged. A v of 3 without
// chunking is reported just as a v of 2 is. The later cases carry one fault each, in a meta that
// is otherwise readable.
TEST(ProofContainerMetaTest, FirstProblemMetDecides) {
  const std::string kdf = R"("kdf":{"iterations":1,"salt_b64":"AA=="})";
  const std::string media = R"("media":{"len":1,"mime":"m","sha256":"x"})";
  const std::vector<MetaCase> cases = {
      {"missing_kdf_before_bad_v", R"({"v":"two","media":{}})", expected::kMissingKdfOrMedia},
      {"bad_v_before_chunking", R"({"v":"two","kdf":{},"media":{},"chunking":{"chunks":"x"}})", ""},
      {"chunking_read_before_missing_check", R"({"v":2,"kdf":{},"media":{},"chunking":{}})", ""},
      {"missing_chunking_before_cipher", R"({"v":2,"kdf":{},"media":{},"cipher":5})",
       expected::kMissingChunking},
      {"missing_chunking_before_kdf_types", R"({"v":3,"kdf":{},"media":{}})",
       expected::kMissingChunking},
      {"cipher_before_kdf", R"({"cipher":5,"kdf":{},"media":{}})", ""},
      {"kdf_iterations_missing", R"({"kdf":{"salt_b64":"AA=="},)" + media + "}", ""},
      {"kdf_salt_number", R"({"kdf":{"iterations":1,"salt_b64":1},)" + media + "}", ""},
      {"kdf_alg_number", R"({"kdf":{"alg":1,"iterations":1,"salt_b64":"AA=="},)" + media + "}", ""},
      {"media_len_text", "{" + kdf + R"(,"media":{"len":"1","mime":"m","sha256":"x"}})", ""},
      {"media_mime_null", "{" + kdf + R"(,"media":{"len":1,"mime":null,"sha256":"x"}})", ""},
      {"media_sha256_missing", "{" + kdf + R"(,"media":{"len":1,"mime":"m"}})", ""},
      {"chunking_nonce_number",
       "{" + kdf + "," + media +
           R"(,"v":2,"chunking":{"nonce":1,"chunks":1,"plain_chunk_bytes":1}})",
       ""},
  };
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Json json = proof::readJson(c.json);
    // The empty text selects the error type: wrong or missing member types give a TypeError with
    // no wording pinned, while structural faults give a FormatError with a fixed sentence.
    if (c.formatMessage.empty()) {
      EXPECT_THROW(ProofContainerMeta::fromJson(json), TypeError);
    } else {
      try {
        ProofContainerMeta::fromJson(json);
        ADD_FAILURE() << "read";
      } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), c.formatMessage);
      }
    }
  }
}

TEST(ProofContainerMetaTest, NullsCountAsAbsentAndWrongTypedOptionalObjectsAreIgnored) {
  // A null v falls back to 1, so the null chunking is not missed. The proof member is text and is
  // dropped without an error, unlike a cipher or a kdf value of the wrong type.
  const Json json = proof::readJson(
      R"({"v":null,"cipher":null,"chunking":null,"proof":"text",)"
      R"("kdf":{"alg":null,"iterations":7,"salt_b64":"AA=="},"media":{"len":1,"mime":"m","sha256":"s"}})");
  const ProofContainerMeta meta = ProofContainerMeta::fromJson(json);
  EXPECT_EQ(meta.v, 1);
  EXPECT_EQ(meta.cipher, "aes-256-gcm");
  EXPECT_EQ(meta.kdf.alg, "pbkdf2-hmac-sha256");
  EXPECT_FALSE(meta.chunking.has_value());
  EXPECT_FALSE(meta.proof.has_value());

  // A null aad and an absent nonce both become empty text instead of failing here. It is validate
  // that later refuses an empty aad, as an unsupported mode.
  const ProofContainerChunking chunking = ProofContainerChunking::fromJson(
      proof::readJson(R"({"aad":null,"chunks":2,"plain_chunk_bytes":9})"));
  EXPECT_EQ(chunking.aad, "");
  EXPECT_EQ(chunking.nonce, "");
}

// --- chunking -----------------------------------------------------------------

TEST(ProofContainerChunkCountTest, CountsTheMetadataChunkAndRoundsUp) {
  struct Example {
    std::int64_t length;
    std::int64_t size;
    std::int64_t chunks;
  };
  // The count is one metadata chunk plus the length divided by the size, rounded up: 1048577 bytes
  // give 2 data chunks and so 3 in all. The largest length gives 8796093022208 data chunks plus
  // one; rounding up by first adding size - 1 to that length would overflow.
  const std::vector<Example> examples = {
      {0, 1048576, 1},
      {1, 1048576, 2},
      {1048575, 1048576, 2},
      {1048576, 1048576, 2},
      {1048577, 1048576, 3},
      {2097152, 1048576, 3},
      {2097153, 1048576, 4},
      {0, 1, 1},
      {5, 1, 6},
      {std::numeric_limits<std::int64_t>::max(), 1048576, 8796093022209},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(std::to_string(e.length) + " by " + std::to_string(e.size));
    EXPECT_EQ(ProofContainer::chunkCountFor(e.length, e.size), e.chunks);
  }
}

TEST(ProofContainerChunkCountTest, RejectsArgumentsNamingTheFirstBadOne) {
  struct Bad {
    std::int64_t length;
    std::int64_t size;
    const char* name;
    const char* value;
  };
  // When both arguments are bad the length is named, as in the case of -1 and 0. The last case has
  // valid signs, but chunks of one byte would need the largest 64-bit value plus one, so the
  // length is refused instead of letting the count overflow.
  const std::vector<Bad> cases = {
      {-1, 1024, "mediaLength", "-1"},
      {-1, 0, "mediaLength", "-1"},
      {5, 0, "plainChunkBytes", "0"},
      {0, -7, "plainChunkBytes", "-7"},
      {std::numeric_limits<std::int64_t>::max(), 1, "mediaLength", "9223372036854775807"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.value);
    try {
      ProofContainer::chunkCountFor(c.length, c.size);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(error.name(), c.name);
      EXPECT_EQ(error.value(), c.value);
    }
  }
}

TEST(ProofContainerChunkingTest, ValidateChecksModeThenSizeThenCount) {
  struct Case {
    const char* name;
    // The braces below fill it in the order aad, chunk count, nonce, chunk size. For instance,
    // 2048 bytes in chunks of 1024 need 2 + 1 = 3 chunks.
    ProofContainerChunking chunking;
    std::int64_t mediaLength;
    const char* message;  // null: accepted
  };
  // These use the constants of the code under test, while kGoodChunking spells the names out.
  // Changing a constant therefore leaves this test passing and breaks the decode tests, which
  // guard the stored format.
  const std::string aad(kChunkAadScheme);
  const std::string nonce(kChunkNonceScheme);
  // Cases with two faults fix the order: a bad nonce with size 0 reports the mode, and size -1
  // with 99 chunks reports the size. The limit is 1048576 inclusive. One byte above it fails
  // although the count of 2 would be right for 5 bytes.
  const std::vector<Case> cases = {
      {"good", {aad, 3, nonce, 1024}, 2048, nullptr},
      {"largest_size", {aad, 2, nonce, 1048576}, 1048576, nullptr},
      {"empty_media", {aad, 1, nonce, 1}, 0, nullptr},
      {"nonce_case", {aad, 3, "Counter-v1", 1024}, 2048, expected::kUnsupportedChunkedMode},
      {"aad_empty", {"", 3, nonce, 1024}, 2048, expected::kUnsupportedChunkedMode},
      {"mode_before_size", {aad, 3, "x", 0}, 2048, expected::kUnsupportedChunkedMode},
      {"size_0", {aad, 3, nonce, 0}, 2048, expected::kUnsupportedChunkSize},
      {"size_too_big", {aad, 2, nonce, 1048577}, 5, expected::kUnsupportedChunkSize},
      {"size_before_count", {aad, 99, nonce, -1}, 2048, expected::kUnsupportedChunkSize},
      {"count_short", {aad, 2, nonce, 1024}, 2048 + 1, expected::kChunkCountMismatch},
      {"count_zero", {aad, 0, nonce, 1024}, 0, expected::kChunkCountMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(c.chunking.validate(c.mediaLength));
      // Skips the block below, which would build a string from the null message.
      continue;
    }
    try {
      c.chunking.validate(c.mediaLength);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      // Wrapped in a string so that the text is compared and not a pointer.
      EXPECT_EQ(error.message(), std::string(c.message));
    }
  }
}

// --- writing -------------------------------------------------------------------

class ProofContainerEncodeTest : public ::testing::Test {
 protected:
  // Gets a meta the way a reader would, through a whole container. The version is that of the
  // header and has to agree with the text, or decode throws before the test begins.
  static ProofContainerMeta decodedMeta(const std::string& text, std::uint16_t version = 1) {
    _bytes = containerBytes(version, text);
    return ProofContainer::decode(_bytes).meta;
  }
  // Static so that the bytes outlive the call that decoded them. The next call replaces them, so
  // nothing that refers to them may be kept across two calls.
  static inline std::vector<std::uint8_t> _bytes;
};

TEST_F(ProofContainerEncodeTest, CanonicalMetaSortsKeysFillsDefaultsAndNormalisesTheHash) {
  // The input is unsorted, spaced and only partly filled in. Writing trims the hash, removes 0X
  // and lowers its letters, and the length 5.5 has already become 5. Null members of an object
  // disappear, whereas a null in an array stays because removing it would shift the other
  // elements.
  const ProofContainerMeta meta =
      decodedMeta(R"({ "media": {"sha256": " 0X)" + std::string(64, 'A') +
                  R"( ", "mime": "image/png", "len": 5.5},
          "kdf": {"salt_b64": "c2FsdA==", "iterations": 10},
          "proof": {"b": null, "a": [true, null], "z": "x\ny"}, "unknown": 1 })");
  EXPECT_EQ(meta.toCanonicalJson(),
            R"({"cipher":"aes-256-gcm","kdf":{"alg":"pbkdf2-hmac-sha256","iterations":10,)"
            R"("salt_b64":"c2FsdA=="},"media":{"len":5,"mime":"image/png","sha256":")" +
                std::string(64, 'a') + R"("},"proof":{"a":[true,null],"z":"x\ny"},"v":1})");
}

TEST_F(ProofContainerEncodeTest, Version2CanonicalMetaWritesChunkingFirst) {
  const ProofContainerMeta meta = decodedMeta(v2Meta(10, kGoodChunking + R"(,"chunks":2)"), 2);
  EXPECT_EQ(meta.toCanonicalJson(),
            R"({"chunking":{"aad":"dvnproof-v2-aad","chunks":2,"nonce":"counter-v1",)"
            R"("plain_chunk_bytes":1024},"cipher":"aes-256-gcm","kdf":{"alg":"pbkdf2-hmac-sha256",)"
            R"("iterations":1,"salt_b64":"AA=="},"media":{"len":10,"mime":"m","sha256":")" +
                kSha + R"("},"v":2})");
}

TEST_F(ProofContainerEncodeTest, EncodeRoundTripsThroughDecode) {
  for (const std::uint16_t version : {1, 2}) {
    SCOPED_TRACE(version);
    // The version 1 hash carries a 0x prefix, so the stored meta differs from its canonical form
    // and encode has to rewrite it. For version 2, 3000 bytes take 3 chunks of 1024, plus one for
    // metadata, which makes 4.
    const std::string text =
        version == 1 ? metaV1Text(77, "0x" + kSha) : v2Meta(3000, kGoodChunking + R"(,"chunks":4)");
    const std::vector<std::uint8_t> original = containerBytes(version, text, "the payload");
    const ProofContainer container = ProofContainer::decode(original);
    const std::vector<std::uint8_t> encoded = container.encode();
    const ProofContainer again = ProofContainer::decode(encoded);
    EXPECT_EQ(again.version, version);
    // Compares the written forms, because the hash as stored lost its prefix on the way and the
    // raw fields would differ.
    EXPECT_EQ(again.meta.toJson(), container.meta.toJson());
    EXPECT_EQ(std::string(again.payload.begin(), again.payload.end()), "the payload");
    // The stored meta is now exactly the canonical text.
    const std::string canonical = container.meta.toCanonicalJson();
    EXPECT_EQ(
        std::string(encoded.begin() + kHeaderBytes,
                    encoded.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + canonical.size())),
        canonical);
  }
}

TEST_F(ProofContainerEncodeTest, HeaderIsMagicVersionAndLengthBigEndian) {
  const ProofContainerMeta meta = decodedMeta(metaV1Text(1, kSha));
  const std::vector<std::uint8_t> encoded = ProofContainer::encode(1, meta, {});
  // The length in the header counts the canonical text, not the text the meta was read from.
  const std::uint32_t length = static_cast<std::uint32_t>(meta.toCanonicalJson().size());
  const std::vector<std::uint8_t> header = containerHeader(1, length);
  ASSERT_EQ(encoded.size(), kHeaderBytes + length);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), encoded.begin()));
  // With an empty payload, encode has to give the same bytes as encodeHeader, which covers the
  // header and the meta together.
  EXPECT_EQ(ProofContainer::encodeHeader(1, meta), encoded);
}

TEST_F(ProofContainerEncodeTest, RejectsWhatCannotBeWritten) {
  struct Case {
    const char* name;
    int version;
    std::string meta;
    // The version for reading the meta is kept apart from the one for writing, so a meta that
    // decodes well can be passed to encode under a version that does not suit it.
    std::uint16_t decodeAs;
    const char* message;
  };
  // Both the hash abc and the fraction 1.5 pass decoding and are refused only on writing, where
  // the canonical form is built.
  const std::vector<Case> cases = {
      {"v2_with_v1_meta", 2, metaV1Text(1, kSha), 1, "Version 2 containers require chunking meta."},
      {"version_3", 3, metaV1Text(1, kSha), 1, "Unsupported proof package version 3."},
      {"version_0", 0, metaV1Text(1, kSha), 1, "Unsupported proof package version 0."},
      {"bad_sha", 1, metaV1Text(1, "abc"), 1, expected::kExpectedHex32},
      {"fraction_in_proof", 1,
       R"({"kdf":{"iterations":1,"salt_b64":""},"media":{"len":1,"mime":"m","sha256":")" + kSha +
           R"("},"proof":{"x":1.5}})",
       1, "Canonical JSON only accepts integers, got 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProofContainerMeta meta = decodedMeta(c.meta, c.decodeAs);
    try {
      ProofContainer::encode(c.version, meta, {});
      ADD_FAILURE() << "encoded";
    } catch (const InvalidArgumentError& error) {
      // Compares just the start of the message, as long as the expected text, so any words after
      // it are not pinned.
      EXPECT_EQ(std::string(error.message()).substr(0, std::string(c.message).size()), c.message);
    }
  }
}

TEST_F(ProofContainerEncodeTest, Version1AcceptsAChunkingRecord) {
  ProofContainerMeta meta = decodedMeta(v2Meta(10, kGoodChunking + R"(,"chunks":2)"), 2);
  // Read as version 2, since decode refuses chunking under a version 1 header, and then relabelled
  // by hand. The chunking record alone does not make encode refuse version 1.
  meta.v = 1;
  const std::vector<std::uint8_t> encoded = ProofContainer::encode(1, meta, {});
  EXPECT_GT(encoded.size(), kHeaderBytes);
}

}  // namespace
}  // namespace sigilmark::package
