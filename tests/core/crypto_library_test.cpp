// Where a program that does not link the crypto library finds it: only at its
// fixed place relative to the program's own folder, never on a search path.
// Run with copies of the built verifier, which opens the library at its
// start (crypto::init) like the window does at its first unlock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/verifier.h"
#include "support/container_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace sigilmark::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlaceFromBin = "lib/sigilmark-file-viewer/plugins/libsigilmark-crypto.so";

class CryptoLibraryPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(_dir / "bin");
    fs::copy_file(verifyProgram(), _dir / "bin/sigilmark-verify");
    _package = (_dir / "photo.dvnproof").string();
    writeFile(_package, containerBytes(1, metaV1Text(42, fakeSha256Hex()), "payload"));
  }

  void placeLibrary(const fs::path& at, const fs::path& library = SIGILMARK_CRYPTO_LIBRARY_FILE) {
    fs::create_directories(at.parent_path());
    fs::copy_file(library, at, fs::copy_options::overwrite_existing);
  }

  ProgramResult verify(const std::map<std::string, std::string>& environment = {}) {
    return runProgram(_dir / "bin/sigilmark-verify", {_package}, environment);
  }

  TempDir _dir{"sigilmark_crypto_place_"};
  std::string _package;
};

TEST_F(CryptoLibraryPlaceTest, BesideTheProgramsFolderTheLibraryIsOpenedAndChecked) {
  placeLibrary(_dir / kPlaceFromBin);
  const ProgramResult run = verify();
  EXPECT_EQ(run.exitCode, cli::kExitVerified) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(CryptoLibraryPlaceTest, WithoutItTheOperationThatNeedsItFailsAndSaysWhy) {
  // Not found beside the program, in its own folder, nor through the
  // library search path: the environment does not choose the library.
  placeLibrary(_dir / "bin/libsigilmark-crypto.so");
  placeLibrary(_dir / "search/libsigilmark-crypto.so");
  const ProgramResult run = verify({{"LD_LIBRARY_PATH", (_dir / "search").string()}});
  EXPECT_EQ(run.exitCode, cli::kExitFailure);
  EXPECT_NE(run.err.find("The crypto library could not be loaded"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(kPlaceFromBin), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");

  // What needs no crypto still works.
  const ProgramResult version = runProgram(_dir / "bin/sigilmark-verify", {"--version"});
  EXPECT_EQ(version.exitCode, cli::kExitVerified);
  EXPECT_NE(version.out.find("sigilmark-verify"), std::string::npos) << version.out;
}

TEST_F(CryptoLibraryPlaceTest, ALibraryThatFailsItsChecksOrIsAnotherVersionIsNotUsed) {
  struct Case {
    const char* name;
    const char* library;
    const char* says;
  };
  for (const Case& c : {Case{"failing self-check", SIGILMARK_FAKE_CRYPTO_FAILING_SELF_CHECK,
                             "error: The crypto self-check failed (SHA-256)."},
                        Case{"another version", SIGILMARK_FAKE_CRYPTO_OTHER_VERSION,
                             "is not this program's crypto library"}}) {
    SCOPED_TRACE(c.name);
    placeLibrary(_dir / kPlaceFromBin, c.library);
    const ProgramResult run = verify();
    EXPECT_EQ(run.exitCode, cli::kExitFailure);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace sigilmark::testing
