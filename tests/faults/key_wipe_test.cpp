// Every way an unlock can go wipes both copies of the key it was given: the
// caller's, which the session takes by value, once the call returns, and the
// one handed to the job once the job has ended, whether the job ran, failed,
// was cancelled, outlived the session or was never run at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/crypto/secret_text.h"
#include "core/errors.h"
#include "support/package_writer.h"
#include "support/session_harness.h"
#include "support/test_workers.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {
namespace {

using testing::failedWith;
using testing::HeldWorker;
using testing::PackageRecipe;
using testing::SessionHarness;

// Of a length no other text the session wipes has, so that wipes of it can
// be told apart.
constexpr std::string_view kKey = "key-wipe-check/harbour-wall/4417-0b9d";
constexpr std::string_view kWrongKey = "key-wipe-check/harbour-wall/4417-0b9e";
constexpr std::string_view kOtherKey = "short-other-key";
static_assert(kKey.size() == kWrongKey.size() && kKey.size() != kOtherKey.size());

std::atomic<int> keyWipes{0};
std::atomic<int> keyWipesNotZero{0};

void countKeyWipes(std::string_view cleared) noexcept {
  if (cleared.size() != kKey.size()) {
    return;
  }
  keyWipes.fetch_add(1);
  if (std::any_of(cleared.begin(), cleared.end(), [](char c) { return c != '\0'; })) {
    keyWipesNotZero.fetch_add(1);
  }
}

// A session on an inline worker (or on `held`, after useHeld), with a package
// sealed under kKey ready to open.
struct Scene {
  HeldWorker held;
  SessionHarness harness;
  std::string package;

  Scene() {
    PackageRecipe recipe;
    recipe.key = std::string(kKey);
    package = harness.writePackage("p.dvnproof", recipe, "media bytes");
  }
  ViewerSession& session() { return *harness.session; }
  void useHeld() { harness.rebuild(held); }
  void open() {
    session().openPackage(package);
    held.releaseAll();
    ASSERT_TRUE(session().preview());
  }
  // The session's unlock with a std::string of its own, as the window passes it.
  void unlock(std::string_view key, ViewerSession::Completion done = {}) {
    session().unlock(std::string(key), std::move(done));
  }
};

class KeyWipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyWipes = 0;
    keyWipesNotZero = 0;
    crypto::detail::setTextWipeObserver(&countKeyWipes);
  }
  void TearDown() override { crypto::detail::setTextWipeObserver(nullptr); }
};

TEST_F(KeyWipeTest, EveryPathWipesTheCallersAndTheJobsCopy) {
  struct Path {
    const char* name;
    // Runs an unlock along the path until its job (if any) has ended.
    std::function<void(Scene&)> run;
    // The copies of kKey that exist on the path: the caller's, and the job's
    // when a job was handed one.
    int copies;
  };
  const Path paths[] = {
      {"no package open",
       [](Scene& s) {
         std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("no completion"));
         s.unlock(kKey, [&](std::exception_ptr error) { failure = error; });
         EXPECT_EQ(failure, nullptr);
       },
       1},
      {"refused while busy",
       [](Scene& s) {
         s.useHeld();
         s.open();
         s.unlock(kOtherKey);
         ASSERT_EQ(s.held.held(), 1u);
         std::exception_ptr refused;
         s.unlock(kKey, [&](std::exception_ptr error) { refused = error; });
         EXPECT_TRUE(failedWith<SessionStateError>(refused));
         s.held.releaseAll();
       },
       1},
      {"the unlock folder cannot be made",
       [](Scene& s) {
         s.open();
         // TMPDIR names a regular file; the harness puts the old value back.
         const std::string notAFolder = (s.harness.work / "not-a-folder").string();
         std::ofstream(notAFolder) << "x";
         ::setenv("TMPDIR", notAFolder.c_str(), 1);
         std::exception_ptr failure;
         s.unlock(kKey, [&](std::exception_ptr error) { failure = error; });
         EXPECT_TRUE(failedWith<FileSystemError>(failure));
       },
       2},
      {"wrong key",
       [](Scene& s) {
         s.open();
         s.unlock(kWrongKey);
         EXPECT_TRUE(s.session().error());
         EXPECT_FALSE(s.session().verified());
       },
       2},
      {"cancelled",
       [](Scene& s) {
         s.useHeld();
         s.open();
         std::exception_ptr failure;
         s.unlock(kKey, [&](std::exception_ptr error) { failure = error; });
         s.session().cancel();
         s.held.releaseAll();
         EXPECT_TRUE(failedWith<CancelledError>(failure));
       },
       2},
      {"unlocked",
       [](Scene& s) {
         s.open();
         s.unlock(kKey);
         EXPECT_TRUE(s.session().verified());
       },
       2},
      {"session destroyed, then the held job runs",
       [](Scene& s) {
         s.useHeld();
         s.open();
         s.unlock(kKey);
         s.harness.session.reset();
         EXPECT_EQ(keyWipes.load(), 1) << "the job still holds its copy";
         s.held.releaseAll();
       },
       2},
      {"session destroyed, then the held job is dropped unrun",
       [](Scene& s) {
         s.useHeld();
         s.open();
         s.unlock(kKey);
         s.harness.session.reset();
         s.held.dropAll();
       },
       2},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    keyWipes = 0;
    keyWipesNotZero = 0;
    {
      Scene scene;
      path.run(scene);
      EXPECT_EQ(keyWipes.load(), path.copies);
      EXPECT_EQ(keyWipesNotZero.load(), 0);
    }
    // Nothing else held a copy that is wiped only when the scene goes.
    EXPECT_EQ(keyWipes.load(), path.copies);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
