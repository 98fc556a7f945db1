/*
 * Tests the proof checks that compare file fingerprints, judge a record's owner signature and
 * recover an address from a hash and signature. Expected results come from small helpers that pair
 * a fixed label with a status and a text, so whole lines are compared, not just statuses. Most
 * cases sit in tables: a loop feeds each row to the check and names the row in the failure trace.
 * The signature tests start from shared vector records, parse a record from JSON, optionally alter
 * it, and then check it, so an alteration shows exactly which line it leads to.
 */
#include "viewer/proof_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/expected_lines.h"
#include "support/signature_vectors.h"

namespace sigilmark::viewer {
namespace {

using proof::Json;
using proof::ProofRecord;
using testing::bytesFromHex;
using testing::signatureVectors;

namespace expected = testing::expected;

ProofCheckResult fileLine(CheckStatus status, const std::string& detail) {
  return expected::line(expected::kFileLabel, status, detail);
}

ProofCheckResult signatureLine(CheckStatus status, const std::string& detail) {
  return expected::line(expected::kSignatureLabel, status, detail);
}

// The confirmed line carries the address recovered from the signature, so one expected value fits
// records that spell the same owner address differently.
ProofCheckResult confirmedBy(const std::string& address) {
  return signatureLine(CheckStatus::confirmed, expected::signatureRecoversTo(address));
}

const Json& recordCase(const std::string& name) {
  return testing::signatureVector("records", name);
}

// Key 0 of the vectors plays the owner in these tests; key 1 serves only as a different address to
// compare with.
std::string ownerAddress() {
  return testing::vectorKeyAddress(0);
}

// Changes only ASCII a to z, whatever the locale, and leaves digits and the bytes of multi-byte
// characters alone. It would also turn a "0x" prefix into "0X", which the checks treat
// differently, so the callers pass digits without a prefix.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// The rows fix three rules. Surrounding blanks, including U+00A0 and U+3000, and letter case do
// not count, but a "0x" prefix does, so "0x" plus an equal fingerprint is a mismatch. The package
// is compared before the manifest: when both differ, the package mismatch is reported. A missing
// manifest value is skipped, while an empty string is a value that fails to match.
TEST(FileCheck, ComparesTrimmedLowerCasedFingerprints) {
  const std::string fp(64, 'a');
  const std::string other(64, 'b');
  const struct {
    const char* name;
    std::string media;
    std::string package;
    std::optional<std::string> manifest;
    ProofCheckResult expected;
  } cases[] = {
      {"no_manifest", fp, fp, std::nullopt,
       fileLine(CheckStatus::confirmed, expected::kFileConfirmed)},
      {"all_equal", fp, fp, fp, fileLine(CheckStatus::confirmed, expected::kFileConfirmed)},
      {"case_and_blanks", " " + upper(fp) + "\n", "\u00a0" + fp, "\t" + upper(fp) + "\u3000",
       fileLine(CheckStatus::confirmed, expected::kFileConfirmed)},
      {"package_differs", fp, other, fp,
       fileLine(CheckStatus::failed, expected::kFilePackageMismatch)},
      {"package_differs_before_manifest", fp, other, other,
       fileLine(CheckStatus::failed, expected::kFilePackageMismatch)},
      {"manifest_differs", fp, fp, other,
       fileLine(CheckStatus::failed, expected::kFileManifestMismatch)},
      {"manifest_with_prefix", fp, fp, "0x" + fp,
       fileLine(CheckStatus::failed, expected::kFileManifestMismatch)},
      {"manifest_capitals", fp, fp, upper(fp),
       fileLine(CheckStatus::confirmed, expected::kFileConfirmed)},
      {"package_with_prefix", fp, "0x" + fp, fp,
       fileLine(CheckStatus::failed, expected::kFilePackageMismatch)},
      {"manifest_empty", fp, fp, std::string(),
       fileLine(CheckStatus::failed, expected::kFileManifestMismatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProofChecks::file(c.media, c.package, c.manifest), c.expected);
  }
}

// Records made and signed by an independent implementation: the owner
// address stored lower-case, in EIP-55 form, in capitals and without "0x".
TEST(SignatureCheck, JudgesTheVectorRecords) {
  const std::string owner = ownerAddress();
  const std::string other = testing::vectorKeyAddress(1);
  const std::vector<std::pair<std::string, ProofCheckResult>> expectations = {
      {"owner_lower_signed_by_owner", confirmedBy(owner)},
      {"owner_eip55_signed_by_owner", confirmedBy(owner)},
      {"owner_capitals_signed_by_owner", confirmedBy(owner)},
      {"owner_no_prefix_signed_by_owner", confirmedBy(owner)},
      {"owner_lower_signed_by_other",
       signatureLine(CheckStatus::failed, expected::kSignatureNotOwner)},
  };
  for (const auto& [name, expected] : expectations) {
    SCOPED_TRACE(name);
    const auto& c = recordCase(name);
    const std::optional<ProofRecord> record = ProofRecord::fromJson(c.at("record"));
    // Compared separately because the manifest hash depends on this exact text: if the canonical
    // form drifts, this line fails and points to the cause, not just to a wrong signature result.
    EXPECT_EQ(record->manifest.toCanonicalJson(), c.at("canonical_manifest").get<std::string>());
    EXPECT_EQ(ProofChecks::signature(record), expected);
  }
  // The rejected case means something only if different keys give different addresses, so the
  // vectors themselves are checked here.
  EXPECT_NE(owner, other);
}

// One change to a valid record and the line it must produce. The change receives the optional
// itself, not the record inside, so that a row can also remove the record altogether.
struct RecordMutation {
  const char* name;
  std::function<void(std::optional<ProofRecord>&)> apply;
  ProofCheckResult expected;
};

// Builds the rows from the stored hash and signature of a valid record. They follow the data: the
// manifest, then its stated hash, then the signature. A row that edits the manifest leaves the
// hash and signature as they were, so an edit that alters the canonical content shows up as a hash
// mismatch.
std::vector<RecordMutation> recordMutations() {
  const auto& c = recordCase("owner_lower_signed_by_owner");
  const std::string hash = c.at("record").at("manifest_hash").get<std::string>();
  const std::string sig = c.at("record").at("owner_signature").get<std::string>();
  const std::string otherSig =
      recordCase("owner_lower_signed_by_other").at("record").at("owner_signature");
  // Gives the same recovery value in its other notation: 27 (hex 1b) becomes 0, otherwise 28
  // becomes 1. Picking the wrong one would recover a different address and the "v_0_or_1" row
  // would no longer be confirmed.
  const std::string lowV = sig.ends_with("1b") ? "00" : "01";
  // The first 128 hex digits are r and s, 64 digits each; the last two digits of the 130 are v.
  // Rows append their own v to this part.
  const std::string body = sig.substr(0, 128);
  // The inner lambda captures the text by copy because it is stored in the table and runs after
  // this call has returned.
  auto setSignature = [](std::string value) {
    return [value](std::optional<ProofRecord>& r) { r->ownerSignature = value; };
  };
  auto setHash = [](std::string value) {
    return [value](std::optional<ProofRecord>& r) { r->manifestHash = value; };
  };
  const ProofCheckResult confirmed = confirmedBy(ownerAddress());
  const ProofCheckResult uncheckable =
      signatureLine(CheckStatus::failed, expected::kSignatureUncheckable);
  const ProofCheckResult hashMismatch =
      signatureLine(CheckStatus::failed, expected::kManifestHashMismatch);
  // Malformed input and a wrong signer have different lines. One lower-case "0x" before the
  // signature is accepted, but "0X", a second prefix or a blank is uncheckable. For v, 0 and 1
  // pass, while 8, 26 and 35 do not. An s of 64 "f" digits lies above the curve order, so it is
  // uncheckable as well, whereas a well-formed signature by another key is reported as not the
  // owner's.
  return {
      {"unchanged", [](auto&) {}, confirmed},
      {"no_record", [](std::optional<ProofRecord>& r) { r.reset(); },
       signatureLine(CheckStatus::absent, expected::kNoSignature)},
      {"empty_signature", setSignature(""),
       signatureLine(CheckStatus::absent, expected::kNoSignature)},
      {"blank_signature", setSignature(" \n\u2003"),
       signatureLine(CheckStatus::absent, expected::kNoSignature)},
      // The manifest as signed.
      {"mime_edited", [](std::optional<ProofRecord>& r) { r->manifest.mime = "image/jpeg"; },
       hashMismatch},
      {"length_edited", [](std::optional<ProofRecord>& r) { r->manifest.mediaLen += 1; },
       hashMismatch},
      {"key_class_edited",
       [](std::optional<ProofRecord>& r) { r->manifest.deviceKeyClass = "hardware"; },
       hashMismatch},
      {"lower_bound_added",
       [](std::optional<ProofRecord>& r) {
         // Filling in an optional part changes the canonical manifest just as editing an existing
         // field does.
         r->manifest.lowerBound = proof::ProofLowerBound{1, "0xab", "polygon"};
       },
       hashMismatch},
      {"owner_changed_after_signing",
       [](std::optional<ProofRecord>& r) { r->manifest.ownerAddress = std::string(42, '1'); },
       hashMismatch},
      {"media_sha256_capitals",
       [](std::optional<ProofRecord>& r) {
         // Still confirmed, so the capitals are normalised before the manifest is hashed. The next
         // row shows the same for a "0x" prefix, which the stated manifest hash does not tolerate.
         r->manifest.mediaSha256 = upper(r->manifest.mediaSha256);
       },
       confirmed},
      {"media_sha256_prefixed",
       [](std::optional<ProofRecord>& r) {
         r->manifest.mediaSha256 = "0x" + r->manifest.mediaSha256;
       },
       confirmed},
      {"media_sha256_not_32_bytes",
       [](std::optional<ProofRecord>& r) { r->manifest.mediaSha256.pop_back(); }, uncheckable},
      {"owner_in_eip55_form_after_signing",
       [](std::optional<ProofRecord>& r) {
         // The mixed-case checksum spelling names the same address, so neither the hash nor the
         // owner comparison may depend on letter case.
         r->manifest.ownerAddress =
             signatureVectors().at("keys").at(0).at("checksum_address").get<std::string>();
       },
       confirmed},
      // The stated manifest hash.
      {"hash_capitals", setHash(upper(hash)), confirmed},
      {"hash_prefixed", setHash("0x" + hash), hashMismatch},
      {"hash_capital_prefix", setHash("0X" + hash), hashMismatch},
      {"hash_other", setHash(std::string(64, 'e')), hashMismatch},
      {"hash_with_blanks", setHash(" " + hash + "\n"), uncheckable},
      // The signature as stored.
      {"signature_prefixed", setSignature("0x" + sig), confirmed},
      {"signature_capitals", setSignature(upper(sig)), confirmed},
      {"signature_capital_prefix", setSignature("0X" + sig), uncheckable},
      {"signature_double_prefix", setSignature("0x0x" + sig), uncheckable},
      {"signature_with_blanks", setSignature(" " + sig), uncheckable},
      {"signature_64_bytes", setSignature(body), uncheckable},
      {"signature_66_bytes", setSignature(sig + "00"), uncheckable},
      {"signature_odd_digits", setSignature(sig.substr(1)), uncheckable},
      {"signature_not_hex", setSignature(body + "zz"), uncheckable},
      {"v_0_or_1", setSignature(body + lowV), confirmed},
      {"v_8", setSignature(body + "08"), uncheckable},
      {"v_26", setSignature(body + "1a"), uncheckable},
      {"v_35", setSignature(body + "23"), uncheckable},
      {"r_zero", setSignature(std::string(64, '0') + sig.substr(64)), uncheckable},
      {"s_at_least_n", setSignature(sig.substr(0, 64) + std::string(64, 'f') + sig.substr(128)),
       uncheckable},
      {"signature_by_other_key", setSignature(otherSig),
       signatureLine(CheckStatus::failed, expected::kSignatureNotOwner)},
  };
}

TEST(SignatureCheck, ReportsEachChangeWithItsLine) {
  const auto& c = recordCase("owner_lower_signed_by_owner");
  for (const RecordMutation& mutation : recordMutations()) {
    SCOPED_TRACE(mutation.name);
    // Parsed anew for each row, because the change is made in place and would otherwise carry over
    // into the following rows.
    std::optional<ProofRecord> record = ProofRecord::fromJson(c.at("record"));
    mutation.apply(record);
    EXPECT_EQ(ProofChecks::signature(record), mutation.expected);
  }
}

// Signatures of every length up to 140 hex digits, of digits and of other
// characters: never an exception, never "confirmed".
TEST(SignatureCheck, AnySignatureTextGivesAFixedLine) {
  std::optional<ProofRecord> record =
      ProofRecord::fromJson(recordCase("owner_lower_signed_by_owner").at("record"));
  // Holds 30 bytes: hex digits, both prefix letters, blanks, other characters and the two bytes of
  // one UTF-8 letter.
  const std::string alphabet = "0123456789abcdefABCDEFxX \t-g\xc3\xa9";
  for (std::size_t length = 1; length <= 140; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      // Since 7 and 30 share no factor, a text visits all 30 bytes before repeating; length 3
      // gives indexes 3, 10 and 17, hence "3aB". From length 30 on, each text contains a non-hex
      // character, so even the 130-digit length cannot be a valid signature. The two UTF-8 bytes
      // never end up side by side, which also tests malformed UTF-8.
      text.push_back(alphabet[(i * 7 + length) % alphabet.size()]);
    }
    SCOPED_TRACE(text);
    record->ownerSignature = text;
    const ProofCheckResult line = ProofChecks::signature(record);
    EXPECT_EQ(line.label, expected::kSignatureLabel);
    EXPECT_TRUE(line.status == CheckStatus::failed || line.status == CheckStatus::absent)
        << line.status;
    EXPECT_EQ(line.attestState, package::AttestState::absent());
  }
}

// The row with both sizes 0 shows that the hash size is checked first. The contents are plain
// filler, so only the sizes decide the outcome.
TEST(RecoverPersonalAddress, ChecksSizesBeforeRecovering) {
  const std::vector<std::uint8_t> hash32(32, 1);
  const std::vector<std::uint8_t> signature65(65, 1);
  const struct {
    std::size_t hashSize;
    std::size_t signatureSize;
    const char* message;
  } cases[] = {
      {31, 65, expected::kManifestHashSize}, {33, 65, expected::kManifestHashSize},
      {0, 0, expected::kManifestHashSize},   {32, 64, expected::kSignatureSize},
      {32, 66, expected::kSignatureSize},    {32, 0, expected::kSignatureSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hashSize) + "/" + std::to_string(c.signatureSize));
    const std::vector<std::uint8_t> hash(c.hashSize, 1);
    const std::vector<std::uint8_t> signature(c.signatureSize, 1);
    try {
      (void)ProofChecks::recoverPersonalAddress(hash, signature);
      // Reached only if the call returns without throwing; without this line a missing size check
      // would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgumentError& error) {
      EXPECT_STREQ(error.message(), c.message);
    }
  }
}

TEST(RecoverPersonalAddress, AgreesWithTheVectors) {
  for (const auto& c : signatureVectors().at("recover")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto hash = bytesFromHex(c.at("digest_hex").get<std::string>());
    const auto signature = bytesFromHex(c.at("signature_hex").get<std::string>());
    // A null address in the vectors marks input that must be refused with an error; otherwise the
    // recovered address must match the text exactly, letter case included.
    if (c.at("address").is_null()) {
      EXPECT_THROW((void)ProofChecks::recoverPersonalAddress(hash, signature), SigilmarkError);
    } else {
      EXPECT_EQ(ProofChecks::recoverPersonalAddress(hash, signature),
                c.at("address").get<std::string>());
    }
  }
}

}  // namespace
}  // namespace sigilmark::viewer
