/*
 * These tests check how an attestation inside package metadata is judged against a proof record
 * and how its signer is recovered. Vector cases supply the metadata, the record and the expected
 * signed text. verifyAttest turns the first two into an absent, valid or invalid state, while the
 * lower-level helpers report bad input by throwing. The largest test copies one valid case,
 * applies a single table entry to the copy and compares the whole resulting state, so the table
 * also pins which reason wins when two things are wrong. The vectors are only read, and tests that
 * change metadata or a record work on their own copies.
 */
#include "domain/export/proof_attest.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "domain/proof/canonical_json.h"
#include "support/signature_vectors.h"

namespace sigilmark::package {
namespace {

using proof::Json;
using testing::signatureVectors;

// The expected reasons are compared as whole strings, so rewording a message in the implementation
// fails these tests.
constexpr const char* kUnknownVersion = "unknown attest version";
constexpr const char* kNoRecord = "no signed record to bind to";
// Despite the wording, only the shape is checked: the table's month 13 and hour 99 get past this
// reason.
constexpr const char* kBadAttestedAt = "attested_at must be YYYY-MM-DDTHH:MM:SSZ";
constexpr const char* kBadHash = "manifest_hash must be 64 hex characters";
// Used in two ways: as the reason in a state returned by verifyAttest, and as the message of the
// exceptions recoverAttestSigner throws.
constexpr const char* kUncheckable = "signature could not be checked";
// This is also the outcome when signed content was altered, because the signature then still
// recovers an address, just not the owner's.
constexpr const char* kNotOwner = "signer is not the owner";

// Returns a const reference, so a test that wants to alter a case has to copy it first.
const Json& attestCase(const std::string& name) {
  return testing::signatureVector("attest", name);
}

// Key 0 is the owner in the attestation vectors: cases expected to be valid name this address as
// signer.
std::string ownerAddress() {
  return testing::vectorKeyAddress(0);
}

// Key 1 stands for a party other than the owner; putting its address in the record must turn a
// valid attestation into kNotOwner.
std::string otherAddress() {
  return testing::vectorKeyAddress(1);
}

// Builds the expected state field by field instead of calling AttestState::valid, so that the
// factory can itself be checked against this helper. A valid state carries a signer and no reason.
AttestState validBy(const std::string& signer) {
  return AttestState{AttestStatus::valid, signer, std::nullopt};
}

// The counterpart of validBy: an invalid state carries a reason and no signer, even when, as with
// kNotOwner, an address was recovered.
AttestState invalidBecause(const std::string& reason) {
  return AttestState{AttestStatus::invalid, std::nullopt, reason};
}

// Signed texts and digests built by an independent canonical JSON writer:
// sorted keys, dropped nulls, JSON.stringify's escapes, non-ASCII as UTF-8.
TEST(AttestSignedText, MatchesTheIndependentSignedTexts) {
  // The time comes from the metadata but the hash comes from the record, so the signed text ties
  // the two together.
  for (const auto& c : signatureVectors().at("attest")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto record = proof::ProofRecord::fromJson(c.at("record"));
    const auto& attest = c.at("inner_meta").at("attest");
    const std::string signedText = attestSignedText(attest.at("attested_at").get<std::string>(),
                                                    c.at("inner_meta"), record.manifestHash);
    // Text and digest are compared separately: a text mismatch points at the canonical writer,
    // while a digest mismatch with equal text points at the hashing or the UTF-8 bytes fed to it.
    EXPECT_EQ(signedText, c.at("signed_text").get<std::string>());
    EXPECT_EQ(proof::sha256HexUtf8(signedText), c.at("digest_hex").get<std::string>());
  }
}

TEST(VerifyAttest, JudgesTheVectorAttestations) {
  const std::vector<std::pair<std::string, AttestState>> expectations = {
      {"all_fields", validBy(ownerAddress())},
      {"no_fields", validBy(ownerAddress())},
      {"escapes", validBy(ownerAddress())},
      {"null_field_left_out", validBy(ownerAddress())},
      {"signed_by_other", invalidBecause(kNotOwner)},
  };
  // The signed_by_other case has a signature that can be checked but belongs to another key, so it
  // must end in kNotOwner and not in kUncheckable.
  for (const auto& [name, expected] : expectations) {
    SCOPED_TRACE(name);
    const auto& c = attestCase(name);
    // Declared as an optional because verifyAttest also accepts having no record at all.
    const std::optional<proof::ProofRecord> record = proof::ProofRecord::fromJson(c.at("record"));
    EXPECT_EQ(verifyAttest(c.at("inner_meta"), record), expected);
  }
}

// One valid attestation ("all_fields": every attested field, an empty title)
// changed one way at a time.
struct Mutation {
  const char* name;
  // Gets both inputs by reference and edits them in place. The record stays wrapped in its
  // optional so that a mutation can remove it entirely.
  std::function<void(Json& meta, std::optional<proof::ProofRecord>& record)> apply;
  // The full state is compared, so a valid entry also fixes the reported signer and an invalid one
  // the exact reason.
  AttestState expected;
};

std::string signatureHex() {
  return attestCase("all_fields").at("inner_meta").at("attest").at("owner_signature");
}

// Replaces the final two hex digits, which hold the v byte, and leaves r and s alone. The
// signature must have at least two characters; a 0x prefix makes no difference.
std::string withLastByte(const std::string& signature, const char* byteHex) {
  return signature.substr(0, signature.size() - 2) + byteHex;
}

// Changes ASCII letters only. It would also turn the x of a prefix into X, which is why callers in
// the table pass bare digits and add "0X" themselves.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// Builds the table of single changes. The setter helpers return closures that hold their own copy
// of the new value, since they run later, after this function has returned.
std::vector<Mutation> mutations() {
  const std::string sig = signatureHex();  // "0x" + 130 digits, v 27 or 28
  // Without the prefix, r is digits 0 to 63, s is 64 to 127 and v is the last two. The substr
  // calls in the table rely on these offsets.
  const std::string digits = sig.substr(2);
  const std::string owner = ownerAddress();
  // The same v written as 0 or 1 instead of 27 or 28: a signature ending in 1b (27) gets 00, one
  // ending in 1c (28) gets 01. Picking the wrong one would recover a different address.
  const std::string lowV = digits.ends_with("1b") ? "00" : "01";
  auto setAttest = [](const char* key, Json value) {
    return [key, value](Json& meta, std::optional<proof::ProofRecord>&) {
      // Adds the key if it is not there yet, which is how the extra member "note" gets in. It
      // needs attest to be an object, as it is in the base case.
      meta["attest"][key] = value;
    };
  };
  // Sets a top-level member, so with the key "attest" it replaces the whole attestation, not one
  // field of it.
  auto setMeta = [](const char* key, Json value) {
    return [key, value](Json& meta, std::optional<proof::ProofRecord>&) { meta[key] = value; };
  };
  auto setSignature = [](std::string value) {
    return [value](Json& meta, std::optional<proof::ProofRecord>&) {
      meta["attest"]["owner_signature"] = value;
    };
  };
  auto setOwner = [](std::string value) {
    return [value](Json&, std::optional<proof::ProofRecord>& record) {
      // Dereferences the optional unchecked, which holds because the test loads a record before
      // applying each mutation.
      record->manifest.ownerAddress = value;
    };
  };
  auto setHash = [](std::string value) {
    return
        [value](Json&, std::optional<proof::ProofRecord>& record) { record->manifestHash = value; };
  };
  // Owner spellings in capitals, without a prefix or with blanks around them all expect this same
  // state, so the reported signer must not depend on how the record writes the owner.
  const AttestState valid = validBy(owner);
  // Entries expecting kNotOwner keep a well-formed signature but change what it covers or whom it
  // is compared with. Moving attested_at one second, from 10:20:30 to 10:20:31, alters the signed
  // text, so another address is recovered. Removing the empty title does the same, because an
  // empty text is signed while a null or missing one is left out.
  return {
      {"unchanged", [](Json&, auto&) {}, valid},
      // What decides absent, and the version gate.
      {"attest_missing", [](Json& m, auto&) { m.erase("attest"); }, AttestState::absent()},
      {"attest_null", setMeta("attest", nullptr), AttestState::absent()},
      {"attest_text", setMeta("attest", "v1"), invalidBecause(kUnknownVersion)},
      {"attest_list", setMeta("attest", Json::array({1})), invalidBecause(kUnknownVersion)},
      {"v_2", setAttest("v", 2), invalidBecause(kUnknownVersion)},
      {"v_text", setAttest("v", "1"), invalidBecause(kUnknownVersion)},
      {"v_float", setAttest("v", 1.0), invalidBecause(kUnknownVersion)},
      {"v_true", setAttest("v", true), invalidBecause(kUnknownVersion)},
      {"v_missing", [](Json& m, auto&) { m["attest"].erase("v"); },
       invalidBecause(kUnknownVersion)},
      {"v_negative", setAttest("v", -1), invalidBecause(kUnknownVersion)},
      {"extra_attest_member", setAttest("note", "ignored"), valid},
      // The record binding comes before the attestation's own fields.
      {"no_record",
       [](Json& m, std::optional<proof::ProofRecord>& r) {
         // Two faults at once: no record and a malformed time. Expecting kNoRecord proves that the
         // record is looked at before attested_at.
         r.reset();
         m["attest"]["attested_at"] = "bad";
       },
       invalidBecause(kNoRecord)},
      {"blank_manifest_hash", setHash(" \t\n"), invalidBecause(kNoRecord)},
      {"blank_owner", setOwner("\u00a0 "), invalidBecause(kNoRecord)},
      // attested_at form.
      {"attested_at_fraction", setAttest("attested_at", "2025-03-01T10:20:30.5Z"),
       invalidBecause(kBadAttestedAt)},
      {"attested_at_offset", setAttest("attested_at", "2025-03-01T10:20:30+00:00"),
       invalidBecause(kBadAttestedAt)},
      {"attested_at_blanks", setAttest("attested_at", " 2025-03-01T10:20:30Z"),
       invalidBecause(kBadAttestedAt)},
      // The form is matched as a whole: nothing may follow a valid time.
      {"attested_at_trailing_blank", setAttest("attested_at", "2025-03-01T10:20:30Z "),
       invalidBecause(kBadAttestedAt)},
      {"attested_at_second_z", setAttest("attested_at", "2025-03-01T10:20:30ZZ"),
       invalidBecause(kBadAttestedAt)},
      {"attested_at_lower_z", setAttest("attested_at", "2025-03-01T10:20:30z"),
       invalidBecause(kBadAttestedAt)},
      {"attested_at_number", setAttest("attested_at", 20250301), invalidBecause(kBadAttestedAt)},
      {"attested_at_missing", [](Json& m, auto&) { m["attest"].erase("attested_at"); },
       invalidBecause(kBadAttestedAt)},
      {"attested_at_other_valid_time", setAttest("attested_at", "2025-03-01T10:20:31Z"),
       invalidBecause(kNotOwner)},
      {"attested_at_impossible_date_passes_the_form",
       setAttest("attested_at", "2025-13-45T99:99:99Z"), invalidBecause(kNotOwner)},
      // Order of the reasons: attested_at, then field types in fixed key order, then the hash.
      {"numeric_gps_and_bad_attested_at",
       [](Json& m, auto&) {
         // A number where a text is required would be a field error, but the bad time set next
         // must be reported first.
         m["gps_latitude"] = 59.3;
         m["attest"]["attested_at"] = "yesterday";
       },
       invalidBecause(kBadAttestedAt)},
      {"numeric_gps_and_title",
       [](Json& m, auto&) {
         // Both fields have the wrong type; gps_latitude is named because it precedes title in the
         // fixed key order.
         m["gps_latitude"] = 59.3;
         m["title"] = 7;
       },
       invalidBecause("attest field gps_latitude must be a string")},
      {"description_object", setMeta("description", Json::object()),
       invalidBecause("attest field description must be a string")},
      {"sender_name_bool", setMeta("sender_name", false),
       invalidBecause("attest field sender_name must be a string")},
      {"field_error_before_hash_error",
       [](Json& m, std::optional<proof::ProofRecord>& r) {
         // The field type error has to win over the hash "abc", which is too short and would
         // otherwise give kBadHash.
         m["download_name"] = 1;
         r->manifestHash = "abc";
       },
       invalidBecause("attest field download_name must be a string")},
      {"manifest_hash_63_digits",
       [](Json&, std::optional<proof::ProofRecord>& r) { r->manifestHash.pop_back(); },
       invalidBecause(kBadHash)},
      {"manifest_hash_not_hex",
       [](Json&, std::optional<proof::ProofRecord>& r) { r->manifestHash.back() = 'g'; },
       invalidBecause(kBadHash)},
      {"manifest_hash_capitals_with_prefix",
       [](Json&, std::optional<proof::ProofRecord>& r) {
         // Prefix and letter case must be normalised before the text is signed over; otherwise the
         // digest would change and the owner would no longer be recovered.
         r->manifestHash = "0X" + upper(r->manifestHash);
       },
       valid},
      {"manifest_hash_with_blanks",
       [](Json&, std::optional<proof::ProofRecord>& r) {
         // Trimming has to cover Unicode blanks as well: U+3000 is the ideographic space, which an
         // ASCII-only trim would leave in place.
         r->manifestHash = "\n " + r->manifestHash + "\u3000";
       },
       valid},
      {"manifest_hash_double_prefix",
       [](Json&, std::optional<proof::ProofRecord>& r) {
         // Four prefix characters plus the remaining 60 digits make 64 characters, so a bare
         // length check would accept this. At most one prefix may be removed, which leaves 62
         // characters, including an x.
         r->manifestHash = "0x0x" + r->manifestHash.substr(4);
       },
       invalidBecause(kBadHash)},
      {"other_manifest_hash", setHash(std::string(64, 'a')), invalidBecause(kNotOwner)},
      // The signature text.
      {"signature_missing", [](Json& m, auto&) { m["attest"].erase("owner_signature"); },
       invalidBecause(kUncheckable)},
      {"signature_null", setAttest("owner_signature", nullptr), invalidBecause(kUncheckable)},
      {"signature_number", setAttest("owner_signature", 27), invalidBecause(kUncheckable)},
      {"signature_without_prefix", setSignature(digits), valid},
      {"signature_capitals", setSignature("0X" + upper(digits)), valid},
      {"signature_blanks", setSignature("  " + sig + "\n"), valid},
      {"signature_128_digits", setSignature(digits.substr(0, 128)), invalidBecause(kUncheckable)},
      {"signature_132_digits", setSignature(digits + "00"), invalidBecause(kUncheckable)},
      {"signature_odd_digits", setSignature(digits.substr(1)), invalidBecause(kUncheckable)},
      {"signature_not_hex", setSignature("0x" + digits.substr(0, 128) + "zz"),
       invalidBecause(kUncheckable)},
      {"signature_empty", setSignature(""), invalidBecause(kUncheckable)},
      {"v_byte_0_or_1", setSignature(withLastByte(sig, lowV.c_str())), valid},
      {"v_byte_8", setSignature(withLastByte(sig, "08")), invalidBecause(kUncheckable)},
      {"v_byte_26", setSignature(withLastByte(sig, "1a")), invalidBecause(kUncheckable)},
      {"v_byte_35", setSignature(withLastByte(sig, "23")), invalidBecause(kUncheckable)},
      {"v_byte_255", setSignature(withLastByte(sig, "ff")), invalidBecause(kUncheckable)},
      {"r_zero", setSignature("0x" + std::string(64, '0') + digits.substr(64)),
       invalidBecause(kUncheckable)},
      {"s_all_ones", setSignature("0x" + digits.substr(0, 64) + std::string(64, 'f') + "1b"),
       invalidBecause(kUncheckable)},
      // What was signed: every attested field, the empty title included.
      {"title_removed", [](Json& m, auto&) { m.erase("title"); }, invalidBecause(kNotOwner)},
      {"title_null", setMeta("title", nullptr), invalidBecause(kNotOwner)},
      {"title_changed", setMeta("title", " "), invalidBecause(kNotOwner)},
      {"unattested_member_added", setMeta("mime", "image/png"), valid},
      // Who the owner is.
      {"owner_eip55",
       setOwner(signatureVectors().at("keys").at(0).at("checksum_address").get<std::string>()),
       valid},
      {"owner_capitals", setOwner("0X" + upper(owner.substr(2))), valid},
      {"owner_without_prefix", setOwner(owner.substr(2)), valid},
      {"owner_with_blanks", setOwner(" " + owner + "\t"), valid},
      {"owner_is_someone_else", setOwner(otherAddress()), invalidBecause(kNotOwner)},
  };
}

TEST(VerifyAttest, ReportsEachChangeWithItsReason) {
  const auto& base = attestCase("all_fields");
  for (const Mutation& mutation : mutations()) {
    SCOPED_TRACE(mutation.name);
    // Fresh copies for each entry keep one change from leaking into the next, so the entries do
    // not depend on their order.
    Json meta = base.at("inner_meta");
    std::optional<proof::ProofRecord> record = proof::ProofRecord::fromJson(base.at("record"));
    mutation.apply(meta, record);
    const AttestState state = verifyAttest(meta, record);
    // The state is printed as text on failure, next to the mutation name given by the trace.
    EXPECT_EQ(state, mutation.expected) << state.toString();
  }
}

TEST(VerifyAttest, NeverThrowsOnHostileMetadata) {
  const std::optional<proof::ProofRecord> record =
      proof::ProofRecord::fromJson(attestCase("all_fields").at("record"));
  // Covers metadata that is not an object, a version of 2^64 - 1 that does not fit a signed 64-bit
  // integer, a signature that is only a prefix, and a signature that is an object instead of a
  // text.
  for (const Json& meta :
       {Json(nullptr), Json::array(), Json("text"), Json(1.5),
        Json::parse(R"({"attest":{"v":18446744073709551615}})"),
        Json::parse(
            R"({"attest":{"v":1,"attested_at":"2025-03-01T10:20:30Z","owner_signature":"0x"}})"),
        Json::parse(R"({"attest":{"v":1,"attested_at":"2025-03-01T10:20:30Z",
                        "owner_signature":{"r":1}}})")}) {
    SCOPED_TRACE(meta.dump());
    // Only the absence of an exception is checked here; the resulting state is deliberately
    // discarded.
    EXPECT_NO_THROW({ (void)verifyAttest(meta, record); });
  }
}

TEST(AttestState, EqualityTextAndTheSharedAbsentValue) {
  // Compares addresses, not values: absent() must return a reference to one and the same object on
  // each call.
  EXPECT_EQ(&AttestState::absent(), &AttestState::absent());
  EXPECT_EQ(AttestState::absent(), AttestState{});
  EXPECT_EQ(AttestState::absent().toString(), "AttestState(absent, signer: null, reason: null)");
  EXPECT_EQ(validBy("0xab").toString(), "AttestState(valid, signer: 0xab, reason: null)");
  EXPECT_EQ(invalidBecause(kNotOwner).toString(),
            "AttestState(invalid, signer: null, reason: signer is not the owner)");
  EXPECT_NE(validBy("0xab"), validBy("0xac"));
  EXPECT_NE(invalidBecause("a"), invalidBecause("b"));
  EXPECT_NE(AttestState::absent(), invalidBecause(""));
  // Checks the factories against states put together by hand in the helpers above.
  EXPECT_EQ(AttestState::valid("0xab"), validBy("0xab"));
  EXPECT_EQ(AttestState::invalid("x"), invalidBecause("x"));

  EXPECT_EQ(toString(AttestStatus::absent), "absent");
  EXPECT_EQ(toString(AttestStatus::valid), "valid");
  EXPECT_EQ(toString(AttestStatus::invalid), "invalid");
  EXPECT_EQ(qualifiedName(AttestStatus::valid), "AttestStatus.valid");
  // Pins the enumerator order absent, valid, invalid, so reordering the enum breaks this test.
  EXPECT_LT(AttestStatus::absent, AttestStatus::valid);
  EXPECT_LT(AttestStatus::valid, AttestStatus::invalid);
}

TEST(AttestHelpers, SignedTextTakesTheManifestHashOnlyAs32ByteHex) {
  const std::string digits(64, 'c');
  const Json meta = Json::parse(R"({"title":"t"})");
  const std::string expected = attestSignedText("2025-01-02T03:04:05Z", meta, digits);
  // Blanks, a capital prefix and capital digits must all vanish, giving the same signed text as
  // the plain lowercase hash.
  EXPECT_EQ(attestSignedText("2025-01-02T03:04:05Z", meta, " 0X" + upper(digits) + " "), expected);
  // The bad forms are 63 digits, 65 digits, a doubled prefix, 64 characters ending in a non-hex
  // letter, nothing at all, and a prefix repeated at the end.
  for (const std::string& bad : {digits.substr(1), digits + "c", "0x0x" + digits,
                                 digits.substr(1) + "g", std::string(), "0x" + digits + "0x"}) {
    SCOPED_TRACE(bad);
    try {
      (void)attestSignedText("2025-01-02T03:04:05Z", meta, bad);
      // Reached only if the call returns normally. Without it, a hash that was wrongly accepted
      // would let the test pass silently.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgumentError& error) {
      EXPECT_STREQ(error.message(), kBadHash);
      EXPECT_EQ(error.name(), "manifestHash");
      // The exception must carry the text as the caller passed it, not a trimmed or stripped form.
      EXPECT_EQ(error.value(), bad);
    }
  }
}

TEST(AttestHelpers, RecoverRefusesTextThatIsNotHexAsUncheckable) {
  const auto& c = signatureVectors().at("recover").at(0);
  const std::string digest = c.at("digest_hex").get<std::string>();
  const std::string signature = c.at("signature_hex").get<std::string>();
  // In turn: an odd number of digits, a non-hex letter, a doubled prefix, a blank between digits,
  // and a sign that a lenient number parser would accept.
  for (const char* bad : {"abc", "0xg0", "0x0x00", "00 00", "+1"}) {
    SCOPED_TRACE(bad);
    // Spoils one argument at a time and keeps the other from a vector, so both the digest and the
    // signature are shown to be checked.
    for (const bool inDigest : {true, false}) {
      try {
        (void)recoverAttestSigner(inDigest ? bad : digest, inDigest ? signature : bad);
        ADD_FAILURE() << "accepted";
      } catch (const FormatError& error) {
        EXPECT_STREQ(error.message(), kUncheckable);
      }
    }
  }
}

TEST(AttestHelpers, AttestFieldsKeepsTextsAndSkipsNulls) {
  const Json meta = Json::parse(
      R"({"title":"","description":null,"gps_latitude":"1.5","other":3,"attest":{"v":1}})");
  // The empty title stays and the null description is dropped. The number in "other" raises no
  // error, because keys outside the attested set are ignored, as is the attest object itself.
  EXPECT_EQ(attestFields(meta), Json::parse(R"({"title":"","gps_latitude":"1.5"})"));
  EXPECT_EQ(attestFields(Json::object()), Json::object());
}

// Every pair of non-text fields: the first in the fixed order is the one named.
TEST(AttestHelpers, AttestFieldsNamesTheFirstOffendingKeyInFixedOrder) {
  // This is the order in which the fields must be checked; changing it changes which key an error
  // names when several are wrong.
  const std::vector<std::string> order = {"description",   "download_name", "gps_latitude",
                                          "gps_longitude", "sender_name",   "title"};
  for (std::size_t first = 0; first < order.size(); ++first) {
    // Starting at first + 1 visits each unordered pair once, 15 pairs for six keys, with
    // order[first] always the earlier key.
    for (std::size_t second = first + 1; second < order.size(); ++second) {
      SCOPED_TRACE(order[first] + "+" + order[second]);
      // The later key is written first, so the expected answer differs from the order of writing.
      // The values are a number and an array, two different kinds of non-text.
      Json meta = {{order[second], 2}, {order[first], Json::array()}};
      try {
        (void)attestFields(meta);
        ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentError& error) {
        EXPECT_EQ(std::string(error.message()),
                  "attest field " + order[first] + " must be a string");
      }
    }
  }
}

// The same recovery as the crypto vectors, reached through hex texts.
TEST(RecoverAttestSigner, AgreesWithTheVectorsAndRejectsCompactForms) {
  for (const auto& c : signatureVectors().at("recover")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto digest = c.at("digest_hex").get<std::string>();
    const auto signature = c.at("signature_hex").get<std::string>();
    // A null address marks a vector whose signature must not recover; any exception type derived
    // from SigilmarkError satisfies the check.
    if (c.at("address").is_null()) {
      EXPECT_THROW((void)recoverAttestSigner(digest, signature), SigilmarkError);
    } else {
      // Adds a prefix to the digest, and a blank and capitals to the signature, so normalising is
      // tested together with recovery. The address must still match exactly.
      EXPECT_EQ(recoverAttestSigner("0x" + digest, " " + upper(signature)),
                c.at("address").get<std::string>());
    }
  }
  // EIP-2098 64-byte signatures are valid elsewhere but not in this format.
  for (const auto& c : signatureVectors().at("compact")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    try {
      (void)recoverAttestSigner(c.at("digest_hex").get<std::string>(),
                                c.at("signature_hex").get<std::string>());
      ADD_FAILURE() << "accepted a 64-byte signature";
    } catch (const InvalidArgumentError& error) {
      // A signature of the wrong length is caught here as InvalidArgumentError, while text that is
      // not hex is caught as FormatError in the test above; both carry the same message.
      EXPECT_STREQ(error.message(), kUncheckable);
    }
  }
  const auto& c = signatureVectors().at("recover").at(0);
  // Cutting two characters removes one whole byte, so the digest is still readable hex but one
  // byte short. This tests the length rule and not the hex rule.
  EXPECT_THROW((void)recoverAttestSigner(c.at("digest_hex").get<std::string>().substr(2),
                                         c.at("signature_hex").get<std::string>()),
               InvalidArgumentError);
}

}  // namespace
}  // namespace sigilmark::package
