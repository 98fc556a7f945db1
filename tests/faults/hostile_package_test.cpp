// Hostile packages that the fuzzers found judged differently depending on
// how they were opened. A version 2 package must store its meta exactly in
// canonical form, and the stored bytes are what every chunk is bound to; an
// unlock of a package held in memory must judge those bytes, exactly as an
// unlock from the file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "domain/export/proof_package_restorer.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace sigilmark::package {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::PackageRecipe;

const std::string kKey = PackageRecipe{}.key;
// How a meta that is not stored canonically fails.
const std::string kNotCanonical = std::string("format: ") + testing::expected::kMetaNotCanonical;

// How an unlock ended: "unlocked", or the failure's kind and sentence.
template <typename Unlock>
std::string outcomeOf(Unlock&& unlock) {
  try {
    unlock();
    return "unlocked";
  } catch (const ProofPackageFormatException& error) {
    return std::string("format: ") + error.what();
  } catch (const ProofPackagePasswordException&) {
    return "password";
  } catch (const ProofPackageIntegrityException&) {
    return "integrity";
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

struct Outcomes {
  std::string inMemory;
  std::string fromFile;
};

Outcomes unlockBothWays(const Bytes& package) {
  const ProofPackageRestorer restorer;
  const testing::TempDir dir("sigilmark_hostile_");
  const fs::path path = dir / "package.dvnproof";
  testing::writeFile(path, package);
  Outcomes outcomes;
  outcomes.inMemory = outcomeOf([&] { restorer.unlock(kKey, restorer.inspect(package)); });
  outcomes.fromFile = outcomeOf([&] {
    restorer.unlockToFile((dir / "media.bin").string(), kKey, restorer.inspectFile(path.string()));
  });
  return outcomes;
}

// Replaces the first `from` in the meta text with `to`, keeping the header's
// meta length right.
Bytes editStoredMeta(Bytes package, const std::string& from, const std::string& to) {
  const std::uint32_t length = (std::uint32_t{package.at(10)} << 24) |
                               (std::uint32_t{package.at(11)} << 16) |
                               (std::uint32_t{package.at(12)} << 8) | package.at(13);
  std::string meta(package.begin() + 14, package.begin() + 14 + length);
  const std::size_t at = meta.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  meta.replace(at, from.size(), to);
  Bytes out(package.begin(), package.begin() + 10);
  const auto size = static_cast<std::uint32_t>(meta.size());
  for (const int shift : {24, 16, 8, 0}) {
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), package.begin() + 14 + length, package.end());
  return out;
}

TEST(HostilePackageTest, AStoredMetaThatIsNotCanonicalFailsInMemoryAsFromTheFile) {
  struct Case {
    const char* name;
    std::function<void(PackageRecipe&)> change;
  };
  const Case cases[] = {
      {"an unknown key",
       [](PackageRecipe& spec) { spec.editMeta = [](nlohmann::json& m) { m["note"] = "hi"; }; }},
      {"a default left out",
       [](PackageRecipe& spec) { spec.editMeta = [](nlohmann::json& m) { m.erase("cipher"); }; }},
      {"blanks between tokens",
       [](PackageRecipe& spec) {
         spec.writeMeta = [](const nlohmann::json& m) { return m.dump(1); };
       }},
      {"a fingerprint in capitals",
       [](PackageRecipe& spec) {
         spec.editMeta = [](nlohmann::json& m) {
           std::string sha = m["media"]["sha256"];
           for (char& c : sha) {
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           }
           m["media"]["sha256"] = sha;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe spec;
    c.change(spec);
    // Sealed consistently: the chunks are bound to the meta as stored.
    const Bytes package = testing::sealPackage(spec, testing::patternMedia(500)).bytes;
    const Outcomes outcomes = unlockBothWays(package);
    EXPECT_EQ(outcomes.fromFile, kNotCanonical);
    EXPECT_EQ(outcomes.inMemory, kNotCanonical);
  }
}

TEST(HostilePackageTest, AMetaChangedAfterSealingNeverUnlocksInMemory) {
  const Bytes sealed = testing::sealPackage(PackageRecipe{}, testing::patternMedia(500)).bytes;
  ASSERT_EQ(unlockBothWays(sealed).inMemory, "unlocked");

  struct Case {
    const char* name;
    std::string from;
    std::string to;
    std::string expected;
  };
  const Case cases[] = {
      // Re-encoded, both metas read the same; only the stored bytes differ.
      {"a key renamed to an unknown one", R"("cipher":"aes-256-gcm",)", R"("cipZer":"x",)",
       kNotCanonical},
      {"a blank added", R"("v":2)", R"("v": 2)", kNotCanonical},
      // Canonical still, but not the meta the chunks were sealed with.
      {"the MIME type changed", "image/jpeg", "image/png", "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcomes outcomes = unlockBothWays(editStoredMeta(sealed, c.from, c.to));
    EXPECT_EQ(outcomes.fromFile, c.expected);
    EXPECT_EQ(outcomes.inMemory, c.expected);
  }
}

}  // namespace
}  // namespace sigilmark::package
