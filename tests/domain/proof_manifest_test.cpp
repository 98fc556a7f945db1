/*
 * Checks how proof manifests and records are read from JSON and written back. Most tests take a
 * valid object, bend one member and look at the result of fromJson, toJson or the canonical text.
 * Reading keeps text as stored and fills in defaults; writing normalises hashes and addresses, so
 * differently stored manifests give the same canonical text and the same hash. The error type
 * matters throughout: a missing or mistyped member is a TypeError, a bad date a FormatError, and a
 * malformed hash an InvalidArgumentError that appears only on writing.
 */
#include "domain/proof/proof_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "support/expected_lines.h"
#include "support/test_paths.h"

namespace sigilmark::proof {
namespace {

namespace expected = testing::expected;

// The same hash in two spellings, so a test can store the upper-case one and expect the lower-case
// one to be written.
const std::string kHashLower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kHashUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// A manifest with every required member, which each test then bends.
Json validManifest() {
  // The version, device key class and lower bound are optional and left out, so tests that start
  // from here also see the defaults.
  return Json{{"media_sha256", kHashLower},
              {"media_len", 48213},
              {"mime", "image/jpeg"},
              {"captured_at", "2025-03-01T10:20:30Z"},
              {"owner_address", "0xabcdef0123456789abcdef0123456789abcdef01"}};
}

Json validRecord() {
  // The manifest hash is simply the media hash again, not the hash of this manifest; reading a
  // record does not compare the two. The signature has 130 hex digits, which is 65 bytes.
  return Json{{"manifest", validManifest()},
              {"manifest_hash", "0x" + kHashLower},
              {"owner_signature", "0x" + std::string(130, '1')}};
}

// ---------------------------------------------------------------------------
// Default contract address

TEST(DefaultContractAddressTest, IsTheEip55FormComputedByEthers) {
  // Opened as binary so that the bytes arrive unchanged. If the file can't be opened, the text
  // stays empty and the parse below throws, which fails the test.
  std::ifstream file(testing::testDataDir() / "vectors" / "canonical_json.json", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const Json vectors = Json::parse(content.str());
  EXPECT_EQ(defaultContractAddress(), vectors.at("default_contract_address").get<std::string>());
  // Two characters for 0x and 40 hex digits for the 20 bytes of an address.
  EXPECT_EQ(defaultContractAddress().size(), 42U);
}

// ---------------------------------------------------------------------------
// The "captured_at" form

struct DateCase {
  // Stored in the manifest exactly as written here, spaces and line ends included, since those
  // decide several cases.
  const char* text;
  bool accepted;
};

TEST(CapturedAtTest, AcceptsOnlyTheDateTimeForm) {
  // The year has four to six digits and an optional sign, and each dash may be missing on its own,
  // so 1234560301 reads as year 123456, month 03, day 01. Time parts have two digits each and
  // follow a T or a space. A fraction needs seconds before it and a digit after it. A zone needs a
  // time before it and may have one space in front. The whole text must match, so a trailing space
  // or newline fails, and full-width digits do not count as digits.
  const std::vector<DateCase> cases = {
      {"2025-03-01T10:20:30Z", true},
      {"2025-03-01 10:20:30.123+01:00", true},
      {"20250301T102030Z", true},
      {"2025-03-01", true},
      {"20250301", true},
      {"2025-0301", true},
      {"202503-01", true},
      {"+2025-03-01", true},
      {"-002025-03-01", true},
      {"12345-03-01", true},
      {"123456-03-01T00:00Z", true},
      {"1234560301", true},  // a six-digit year needs no separators either
      {"2025-03-01T10", true},
      {"2025-03-01T10:20", true},
      {"2025-03-01T1020", true},
      {"2025-03-01T10:2030", true},
      {"2025-03-01T10:20:30,5", true},
      {"2025-03-01T10:20:30.123456789", true},
      {"2025-03-01T10:20:30z", true},
      {"2025-03-01T10:20:30 Z", true},
      {"2025-03-01T10:20:30.5 +01:00", true},
      {"2025-03-01T10:20:30+0100", true},
      {"2025-03-01T10:20:30-01", true},
      {"2025-03-01T10+01", true},
      {"2025-13-32T25:61:61Z", true},  // impossible values fit the form; the time is never used
      {"", false},
      {"yesterday", false},
      {"2025-03-01T10:20:30Z ", false},
      {" 2025-03-01", false},
      {"2025-03-01T10:20:30Z\n", false},
      {"2025-03-01Z", false},
      {"2025-03-01 +01:00", false},
      {"2025-3-01", false},
      {"2025/03/01", false},
      {"2025--03-01", false},
      {"123-03-01", false},
      {"1234567-03-01", false},
      {"2025-03-01t10:20", false},
      {"2025-03-01T", false},
      {"2025-03-01 ", false},
      {"2025-03-01T1", false},
      {"2025-03-01T10:2", false},
      {"2025-03-01T10:20:30.", false},
      {"2025-03-01T10:20.5", false},
      {"2025-03-01T10:20:30:", false},
      {"2025-03-01T10:20:30+1", false},
      {"2025-03-01T10:20:30+01:0", false},
      {"2025-03-01T10:20:30  Z", false},
      {"2025-03-01T10:20:30ZZ", false},
      {"2025-03-01T10:20:30UTC", false},
      {"\uFF12\uFF10\uFF12\uFF15-03-01", false},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing spaces visible in the trace.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    Json manifest = validManifest();
    manifest["captured_at"] = c.text;
    if (c.accepted) {
      // An accepted date is kept letter for letter and not rewritten to a common form.
      EXPECT_EQ(ProofManifest::fromJson(manifest).capturedAt, c.text);
    } else {
      EXPECT_THROW(ProofManifest::fromJson(manifest), FormatError);
    }
  }
}

// ---------------------------------------------------------------------------
// ProofManifest

TEST(ProofManifestTest, ReadsValuesAsStoredAndFillsDefaults) {
  Json json = validManifest();
  // Carries a leading space, an upper-case prefix and upper-case digits, all of which the read
  // value must still have and the written one must not.
  json["media_sha256"] = " 0X" + kHashUpper;
  json["owner_address"] = " 0xAbCdEf0123456789aBcDeF0123456789ABCDEF01";
  json["unknown"] = Json::array({1, 2});
  const ProofManifest manifest = ProofManifest::fromJson(json);
  EXPECT_EQ(manifest.v, 1);
  EXPECT_EQ(manifest.mediaSha256, " 0X" + kHashUpper);
  EXPECT_EQ(manifest.mediaLen, 48213);
  EXPECT_EQ(manifest.mime, "image/jpeg");
  EXPECT_EQ(manifest.capturedAt, "2025-03-01T10:20:30Z");
  EXPECT_EQ(manifest.ownerAddress, " 0xAbCdEf0123456789aBcDeF0123456789ABCDEF01");
  EXPECT_EQ(manifest.deviceKeyClass, "software");
  EXPECT_FALSE(manifest.lowerBound.has_value());

  // Writing trims and lowers both values but treats the prefix differently: the media hash loses
  // 0X, while the owner address keeps its 0x. The unknown member is gone and the defaults are
  // written out.
  const Json written = manifest.toJson();
  EXPECT_EQ(written, (Json{{"captured_at", "2025-03-01T10:20:30Z"},
                           {"device_key_class", "software"},
                           {"media_len", 48213},
                           {"media_sha256", kHashLower},
                           {"mime", "image/jpeg"},
                           {"owner_address", "0xabcdef0123456789abcdef0123456789abcdef01"},
                           {"v", 1}}));
  // Pins the exact bytes that get hashed: keys sorted and no spaces between tokens. Any change
  // here gives existing manifests a different hash.
  EXPECT_EQ(manifest.toCanonicalJson(),
            "{\"captured_at\":\"2025-03-01T10:20:30Z\",\"device_key_class\":\"software\","
            "\"media_len\":48213,\"media_sha256\":\"" +
                kHashLower +
                "\",\"mime\":\"image/jpeg\","
                "\"owner_address\":\"0xabcdef0123456789abcdef0123456789abcdef01\",\"v\":1}");
}

TEST(ProofManifestTest, NullCountsAsAbsentAndFractionsAreDropped) {
  Json json = validManifest();
  json["v"] = nullptr;
  json["device_key_class"] = nullptr;
  // Numbers are cut towards zero: 1234.9 becomes 1234, and further down -2.7 becomes -2, where
  // rounding down would give -3.
  json["media_len"] = 1234.9;
  const ProofManifest manifest = ProofManifest::fromJson(json);
  EXPECT_EQ(manifest.v, 1);
  EXPECT_EQ(manifest.deviceKeyClass, "software");
  EXPECT_EQ(manifest.mediaLen, 1234);

  // Versions other than 1 are read without complaint, even a negative one.
  json["v"] = -2.7;
  json["device_key_class"] = "secure_enclave";
  const ProofManifest other = ProofManifest::fromJson(json);
  EXPECT_EQ(other.v, -2);
  EXPECT_EQ(other.toJson().at("device_key_class"), "secure_enclave");
}

TEST(ProofManifestTest, LowerBoundIsReadOnlyFromAnObject) {
  Json json = validManifest();
  // Text or an array in this place counts as no lower bound, just as if the member were absent.
  json["lower_bound"] = "block 12";
  EXPECT_FALSE(ProofManifest::fromJson(json).lowerBound.has_value());
  json["lower_bound"] = Json::array({12});
  EXPECT_FALSE(ProofManifest::fromJson(json).lowerBound.has_value());

  // Reading leaves the spaces in the block hash, and writing trims and lowers it. Unlike the media
  // hash it keeps its 0x, so 0xAB is written as 0xab.
  json["lower_bound"] = Json{{"block", 12}, {"block_hash", " 0xAB "}};
  const ProofManifest manifest = ProofManifest::fromJson(json);
  ASSERT_TRUE(manifest.lowerBound.has_value());
  EXPECT_EQ(manifest.lowerBound->block, 12);
  EXPECT_EQ(manifest.lowerBound->blockHash, " 0xAB ");
  EXPECT_EQ(manifest.lowerBound->chain, "polygon");
  EXPECT_EQ(canonicalizeJson(manifest.lowerBound->toJson()),
            R"({"block":12,"block_hash":"0xab","chain":"polygon"})");
  EXPECT_EQ(manifest.toJson().at("lower_bound").at("chain"), "polygon");

  // An object is read strictly.
  json["lower_bound"] = Json{{"block", "12"}, {"block_hash", "0x01"}};
  EXPECT_THROW(ProofManifest::fromJson(json), TypeError);
  // Once the member is an object, it needs both a numeric block and a block hash. Only the chain
  // has a default.
  json["lower_bound"] = Json{{"block", 12}};
  EXPECT_THROW(ProofManifest::fromJson(json), TypeError);
}

TEST(ProofManifestTest, DateFormIsCheckedBeforeTheLowerBound) {
  Json json = validManifest();
  // An empty object lacks the block and would give a TypeError by itself. Getting a FormatError
  // instead shows that the date was checked first.
  json["lower_bound"] = Json::object();
  json["captured_at"] = "yesterday";
  EXPECT_THROW(ProofManifest::fromJson(json), FormatError);
}

// Describes one change to a valid object. It serves manifests and records alike, because the key
// is looked up in whatever object is passed in.
struct BadMemberCase {
  const char* name;
  const char* key;
  Json value;  // a null value here means: remove the key

  // `object` with this case's member removed or replaced.
  Json appliedTo(Json object) const {
    // Since null stands for removal, a case can't store a real null; the record test sets that one
    // by hand. The object arrives by value, so the caller's copy stays as it was.
    if (value.is_null()) {
      object.erase(key);
    } else {
      object[key] = value;
    }
    return object;
  }
};

TEST(ProofManifestTest, MissingOrMistypedMembersAreTypeErrors) {
  // Starts with the five required members missing, then gives members a wrong type. Numbers in
  // quotes and booleans are not converted to numbers, and the optional members are checked too
  // once they are present.
  const std::vector<BadMemberCase> cases = {
      {"no_owner_address", "owner_address", nullptr},
      {"no_media_sha256", "media_sha256", nullptr},
      {"no_media_len", "media_len", nullptr},
      {"no_mime", "mime", nullptr},
      {"no_captured_at", "captured_at", nullptr},
      {"media_len_text", "media_len", "48213"},
      {"media_len_bool", "media_len", true},
      {"mime_number", "mime", 7},
      {"captured_at_number", "captured_at", 20250301},
      {"owner_address_array", "owner_address", Json::array()},
      {"v_text", "v", "1"},
      {"device_key_class_number", "device_key_class", 1},
      {"media_sha256_object", "media_sha256", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ProofManifest::fromJson(c.appliedTo(validManifest())), TypeError);
  }
  // A value that is not an object at all fails in the same way as one with a missing member.
  EXPECT_THROW(ProofManifest::fromJson(Json::array()), TypeError);
}

TEST(ProofManifestTest, MalformedHashIsKeptButCannotBeWritten) {
  // One digit too few, one too many, and text that is not hex. All three are strings, which is as
  // much as reading asks of a hash.
  for (const std::string& hash :
       std::vector<std::string>{kHashLower.substr(1), kHashLower + "0", "not a hash"}) {
    SCOPED_TRACE(hash);
    Json json = validManifest();
    json["media_sha256"] = hash;
    const ProofManifest manifest = ProofManifest::fromJson(json);
    EXPECT_EQ(manifest.mediaSha256, hash);
    EXPECT_THROW(manifest.toJson(), InvalidArgumentError);
    try {
      manifest.toCanonicalJson();
      // Ends the test at once, unlike the non-fatal checks around it.
      FAIL() << "wrote a malformed hash";
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), expected::kExpectedHex32);
    }
  }
}

TEST(ProofManifestTest, StoredFormDoesNotChangeTheHash) {
  const ProofManifest plain = ProofManifest::fromJson(validManifest());
  // Changes the key order, spacing, letter case and prefix, puts a tab before the address and a
  // space after it, stores the length as 48213.0, spells out the defaults and adds an unknown
  // member. None of this may reach the canonical text.
  const ProofManifest bent = ProofManifest::fromJson(readJson(
      "{ \"owner_address\" : \"\\t0xABCDEF0123456789ABCDEF0123456789ABCDEF01 \",\n"
      "  \"captured_at\":\"2025-03-01T10:20:30Z\", \"mime\": \"image/jpeg\", \"extra\": {},\n"
      "  \"media_len\": 48213.0, \"v\": 1, \"device_key_class\": \"software\",\n"
      "  \"media_sha256\": \"0X" +
      kHashUpper + "\" }"));
  EXPECT_EQ(bent.toCanonicalJson(), plain.toCanonicalJson());
  // Repeats the comparison on the hash, which is the value that has to stay stable between stored
  // forms.
  EXPECT_EQ(sha256HexUtf8(bent.toCanonicalJson()), sha256HexUtf8(plain.toCanonicalJson()));
  EXPECT_EQ(bent.toCanonicalJson().find("extra"), std::string::npos);
}

// ---------------------------------------------------------------------------
// ProofRecord

TEST(ProofRecordTest, ReadsWithDefaultsAndWritesTheFixedKeySet) {
  const ProofRecord record = ProofRecord::fromJson(validRecord());
  EXPECT_EQ(record.manifestHash, "0x" + kHashLower);
  EXPECT_EQ(record.ownerSignature, "0x" + std::string(130, '1'));
  EXPECT_EQ(record.deviceSignature, std::nullopt);
  EXPECT_EQ(record.chainTxHash, std::nullopt);
  EXPECT_EQ(record.anchorBlockNumber, std::nullopt);
  EXPECT_EQ(record.contractAddress, defaultContractAddress());
  EXPECT_EQ(record.chainId, 137);

  const Json written = record.toJson();
  // toJson writes absent optionals as explicit nulls, so its key set stays the same for each
  // record. The canonical text checked below drops them again.
  EXPECT_TRUE(written.at("anchor_block_number").is_null());
  EXPECT_TRUE(written.at("chain_tx_hash").is_null());
  EXPECT_TRUE(written.at("device_signature").is_null());
  EXPECT_EQ(written.at("chain_id"), 137);
  // The default address is held in mixed case and written in lower case.
  EXPECT_EQ(written.at("contract_address"), "0x8f108d42d940cebd2b18762a8bf4fae67906dd69");
  EXPECT_EQ(written.at("v"), 1);
  EXPECT_EQ(written.at("manifest"), record.manifest.toJson());
  // Three optionals, two members with defaults, the version, the manifest, its hash and the owner
  // signature make 9.
  EXPECT_EQ(written.size(), 9U);
  const std::string canonical = canonicalizeJson(written);
  EXPECT_EQ(canonical.find("anchor_block_number"), std::string::npos);
  EXPECT_EQ(canonical.find("device_signature"), std::string::npos);
}

TEST(ProofRecordTest, ReadsEveryMemberAsStored) {
  Json json = validRecord();
  json["manifest_hash"] = " 0xABC ";
  json["device_signature"] = "dev";
  json["chain_tx_hash"] = "0xCD";
  // The fraction is dropped here as in the manifest, giving 65000000, and the chain id 80002.5
  // becomes 80002.
  json["anchor_block_number"] = 65000000.9;
  json["contract_address"] = "0xAAAAaaaaBBBBbbbbCCCCccccDDDDddddEEEEeeee";
  json["chain_id"] = 80002.5;
  // The version of a record is not kept: whatever was stored, toJson writes 1.
  json["v"] = 9;
  json["unknown"] = "ignored";
  const ProofRecord record = ProofRecord::fromJson(json);
  EXPECT_EQ(record.manifestHash, " 0xABC ");
  EXPECT_EQ(record.deviceSignature, "dev");
  EXPECT_EQ(record.chainTxHash, "0xCD");
  EXPECT_EQ(record.anchorBlockNumber, 65000000);
  EXPECT_EQ(record.contractAddress, "0xAAAAaaaaBBBBbbbbCCCCccccDDDDddddEEEEeeee");
  EXPECT_EQ(record.chainId, 80002);

  const Json written = record.toJson();
  // Only the contract address is normalised on writing. The manifest hash and transaction hash go
  // out as they came in, spaces and upper case included.
  EXPECT_EQ(written.at("manifest_hash"), " 0xABC ");
  EXPECT_EQ(written.at("chain_tx_hash"), "0xCD");
  EXPECT_EQ(written.at("anchor_block_number"), 65000000);
  EXPECT_EQ(written.at("contract_address"), "0xaaaaaaaabbbbbbbbccccccccddddddddeeeeeeee");
  EXPECT_EQ(written.at("v"), 1);
  EXPECT_FALSE(written.contains("unknown"));
}

TEST(ProofRecordTest, NullOptionalsTakeTheirDefaults) {
  Json json = validRecord();
  // An explicit null has the same effect as leaving the member out, so a record written by toJson
  // with its null members can be read back.
  json["device_signature"] = nullptr;
  json["chain_tx_hash"] = nullptr;
  json["anchor_block_number"] = nullptr;
  json["contract_address"] = nullptr;
  json["chain_id"] = nullptr;
  const ProofRecord record = ProofRecord::fromJson(json);
  EXPECT_EQ(record.deviceSignature, std::nullopt);
  EXPECT_EQ(record.chainTxHash, std::nullopt);
  EXPECT_EQ(record.anchorBlockNumber, std::nullopt);
  EXPECT_EQ(record.contractAddress, defaultContractAddress());
  EXPECT_EQ(record.chainId, 137);
}

TEST(ProofRecordTest, UnreadableRecordsFail) {
  // The last case is a number but lies above the largest signed 64-bit integer, about 9.22e18. It
  // must be refused, since it has no valid conversion to that type.
  const std::vector<BadMemberCase> typeErrors = {
      {"no_manifest", "manifest", nullptr},
      {"manifest_text", "manifest", "{}"},
      {"manifest_array", "manifest", Json::array()},
      {"no_manifest_hash", "manifest_hash", nullptr},
      {"no_owner_signature", "owner_signature", nullptr},
      {"manifest_hash_number", "manifest_hash", 1},
      {"owner_signature_array", "owner_signature", Json::array()},
      {"device_signature_number", "device_signature", 1},
      {"chain_tx_hash_bool", "chain_tx_hash", false},
      {"anchor_block_number_text", "anchor_block_number", "12"},
      {"contract_address_number", "contract_address", 1},
      {"chain_id_text", "chain_id", "137"},
      {"chain_id_too_large", "chain_id", 1e19},
  };
  for (const auto& c : typeErrors) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ProofRecord::fromJson(c.appliedTo(validRecord())), TypeError);
  }
  // Set directly because BadMemberCase would turn the null into a removal. The manifest has no
  // default, so null fails here, unlike in the optional members.
  Json nullManifest = validRecord();
  nullManifest["manifest"] = nullptr;
  EXPECT_THROW(ProofRecord::fromJson(nullManifest), TypeError);
  EXPECT_THROW(ProofRecord::fromJson(Json("record")), TypeError);

  Json noOwner = validRecord();
  // An error inside the nested manifest comes out of the record reader with its type unchanged.
  noOwner["manifest"].erase("owner_address");
  EXPECT_THROW(ProofRecord::fromJson(noOwner), TypeError);

  // The date rule also holds through the record reader, and a bad date stays a FormatError instead
  // of becoming a TypeError like the faults above.
  for (const char* date : {"yesterday", "2025-03-01T10:20:30Z ", "2025-03-01Z"}) {
    SCOPED_TRACE(date);
    Json badDate = validRecord();
    badDate["manifest"]["captured_at"] = date;
    EXPECT_THROW(ProofRecord::fromJson(badDate), FormatError);
  }
}

TEST(ProofRecordTest, ReadFromStoredJsonText) {
  // Goes through readJson, so the values come from text and not from C++ literals. The block 12.0
  // is taken as 12, while the null chain and null contract address fall back to their defaults.
  // The two-letter manifest hash and owner signature are accepted because reading does not check
  // their length.
  const ProofRecord record = ProofRecord::fromJson(readJson(R"({
    "v": 1,
    "manifest": {"v": 1, "media_sha256": "0x9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                 "media_len": 5, "mime": "audio/mp4", "captured_at": "2025-03-01",
                 "owner_address": "0xABCDEF0123456789ABCDEF0123456789ABCDEF01",
                 "lower_bound": {"block": 12.0, "block_hash": "0xAB", "chain": null}},
    "manifest_hash": "ab", "owner_signature": "cd", "chain_id": 137, "contract_address": null
  })"));
  EXPECT_EQ(record.manifest.capturedAt, "2025-03-01");
  ASSERT_TRUE(record.manifest.lowerBound.has_value());
  EXPECT_EQ(record.manifest.lowerBound->block, 12);
  EXPECT_EQ(record.manifest.lowerBound->chain, "polygon");
  EXPECT_EQ(record.contractAddress, defaultContractAddress());
}

}  // namespace
}  // namespace sigilmark::proof
