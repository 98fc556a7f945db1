/*
 * Checks the password-to-key derivation against known answers, then its behaviour as a
 * long-running call. Progress and cancellation share one Progress object: the observer set on it
 * receives the rounds done, and cancelling it makes the derivation throw CancelledError. The last
 * test also hooks the byte-wiping code through a global observer, which has to be removed again
 * before the test ends.
 */
#include "core/crypto/pbkdf2_runner_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "support/crypto_vectors.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;
using testing::cryptoVectors;
using testing::textBytes;

// RFC 7914 section 11; our one block is the first half of its 64 bytes.
TEST(Pbkdf2, MatchesRfc7914) {
  for (const auto& v : cryptoVectors().at("rfc7914_pbkdf2")) {
    const auto iterations = v.at("iterations").get<std::int64_t>();
    SCOPED_TRACE(v.at("password").get<std::string>() + " x" + std::to_string(iterations));
    const Key32 key = derivePbkdf2Key(iterations, v.at("password").get<std::string>(),
                                      textBytes(v.at("salt").get<std::string>()));
    // Two hex digits stand for one byte, so the first 64 digits are the 32 bytes compared here.
    EXPECT_EQ(text::toHex(key), v.at("key64").get<std::string>().substr(0, 64));
  }
}

// python3-cryptography vectors: empty, padded, non-ASCII and longer-than-a-
// block passwords; empty and long salts; counts around the progress interval.
TEST(Pbkdf2, MatchesIndependentVectors) {
  const auto& cases = cryptoVectors().at("pbkdf2");
  // Without a minimum, a vector file with an empty list would pass with nothing compared.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& v : cases) {
    const auto iterations = v.at("iterations").get<std::int64_t>();
    SCOPED_TRACE("\"" + v.at("password").get<std::string>() + "\" x" + std::to_string(iterations));
    const Key32 key = derivePbkdf2Key(iterations, v.at("password").get<std::string>(),
                                      bytesFromHex(v.at("salt").get<std::string>()));
    EXPECT_EQ(text::toHex(key), v.at("key").get<std::string>());
  }
}

// The password is used exactly as given: blanks around it change the key.
TEST(Pbkdf2, PasswordIsNotTrimmed) {
  const Bytes salt{1, 2, 3, 4};
  // Equal input must give an equal key, or the differences below would prove nothing about the
  // password.
  EXPECT_EQ(derivePbkdf2Key(10, "secret", salt), derivePbkdf2Key(10, "secret", salt));
  EXPECT_NE(derivePbkdf2Key(10, " secret ", salt), derivePbkdf2Key(10, "secret", salt));
  EXPECT_NE(derivePbkdf2Key(10, "Secret", salt), derivePbkdf2Key(10, "secret", salt));
}

// The smallest int64 is included because it has no positive counterpart, and the error must still
// report it digit for digit.
TEST(Pbkdf2, RejectsCountsBelowOne) {
  for (const std::int64_t count :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(count);
    try {
      (void)derivePbkdf2Key(count, "password", textBytes("salt"));
      ADD_FAILURE() << "no exception";
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(error.name(), "iterations");
      EXPECT_EQ(error.value(), std::to_string(count));
    }
  }
}

// One observer call, kept so that the order of reports can be checked after the derivation
// returns.
struct Report {
  ProgressStage stage;
  std::uint64_t done;
  std::uint64_t total;
};

// Progress runs from 0 to the total, never backwards, in the key-derivation stage.
TEST(Pbkdf2, ReportsProgressUpToTheTotal) {
  for (const std::int64_t count : {std::int64_t{1}, std::int64_t{16384}, std::int64_t{100001}}) {
    SCOPED_TRACE(count);
    std::vector<Report> reports;
    Progress progress;
    progress.report = [&](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
      reports.push_back({stage, done, total});
    };
    (void)derivePbkdf2Key(count, "password", textBytes("salt"), progress);
    // Stops the test here if there are too few reports, since front() and back() on an empty
    // vector are undefined. Even a single round needs two reports, 0 and 1.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().done, 0u);
    EXPECT_EQ(reports.back().done, static_cast<std::uint64_t>(count));
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].stage, ProgressStage::deriveKey);
      EXPECT_EQ(reports[i].total, static_cast<std::uint64_t>(count));
      if (i > 0) {
        // Strictly greater, so repeating a value, such as reporting the total twice at the end,
        // fails as well.
        EXPECT_GT(reports[i].done, reports[i - 1].done);
      }
    }
  }
}

// 2^62 rounds would run for centuries: cancellation must stop it. Cancelling
// from the progress observer and from another thread both end the call.
TEST(Pbkdf2, HugeCountIsCancellable) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 62;
  {
    Progress progress;
    std::uint64_t calls = 0;
    progress.report = [&](ProgressStage, std::uint64_t done, std::uint64_t) {
      // Reports start at 0 and grow strictly, so by the third one some rounds are done and the
      // cancellation lands mid-way.
      if (++calls == 3) {
        EXPECT_GT(done, 0u);
        progress.cancel.cancel();
      }
    };
    EXPECT_THROW((void)derivePbkdf2Key(kHuge, "password", textBytes("salt"), progress),
                 CancelledError);
    // No further report may follow the one that cancelled.
    EXPECT_EQ(calls, 3u);
  }
  {
    Progress progress;
    // Atomic because the observer sets it while the canceller thread reads it.
    std::atomic<bool> started{false};
    progress.report = [&](ProgressStage, std::uint64_t done, std::uint64_t) {
      if (done > 0) {
        started = true;
      }
    };
    std::thread canceller([&] {
      // Waits for the first finished rounds; cancelling sooner would test the already-cancelled
      // case below instead.
      while (!started) {
        std::this_thread::yield();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      progress.cancel.cancel();
    });
    EXPECT_THROW((void)derivePbkdf2Key(kHuge, "password", textBytes("salt"), progress),
                 CancelledError);
    // The thread uses locals of this block by reference, and destroying a std::thread that is
    // still joinable terminates the program.
    canceller.join();
  }
  {
    // A token cancelled before the call must end it too, here with no observer set.
    Progress cancelledBefore;
    cancelledBefore.cancel.cancel();
    EXPECT_THROW((void)derivePbkdf2Key(kHuge, "password", textBytes("salt"), cancelledBefore),
                 CancelledError);
  }
}

// The key is the running XOR of the rounds so far: a derivation cancelled
// mid-way holds a partial key, which is key material and is wiped before
// the cancellation passes on.
std::atomic<int> keyWipes{0};
std::atomic<int> keyWipesNotZero{0};

// Counts wipes of exactly a key's size, so other buffers cleared along the way don't disturb the
// result. It looks at the bytes after clearing, and a wipe that left a non-zero byte behind adds
// to the second counter.
void countKeyWipes(std::span<const std::uint8_t> cleared) noexcept {
  if (cleared.size() != sizeof(Key32)) {
    return;
  }
  keyWipes.fetch_add(1);
  if (std::any_of(cleared.begin(), cleared.end(), [](std::uint8_t b) { return b != 0; })) {
    keyWipesNotZero.fetch_add(1);
  }
}

TEST(Pbkdf2, ACancelledDerivationWipesItsPartialKey) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 62;
  // The counters outlive a single run of the test, so a repeated run in the same process would
  // otherwise start from old counts.
  keyWipes = 0;
  keyWipesNotZero = 0;
  detail::setByteWipeObserver(&countKeyWipes);
  Progress progress;
  std::uint64_t reached = 0;
  progress.report = [&](ProgressStage, std::uint64_t done, std::uint64_t) {
    reached = done;
    if (done > 0) {
      EXPECT_EQ(keyWipes.load(), 0) << "nothing wiped while the derivation runs";
      progress.cancel.cancel();
    }
  };
  EXPECT_THROW((void)derivePbkdf2Key(kHuge, "password", textBytes("salt"), progress),
               CancelledError);
  // EXPECT_THROW records a failure without leaving the test, so this line is reached even if the
  // wrong exception came. The observer goes before the checks so that later wipes elsewhere aren't
  // counted.
  detail::setByteWipeObserver(nullptr);
  EXPECT_GT(reached, 0u) << "cancelled mid-way, not before the first round";
  // Exactly one: a further temporary of 32 bytes wiped by the derivation would change this number.
  EXPECT_EQ(keyWipes.load(), 1);
  EXPECT_EQ(keyWipesNotZero.load(), 0);
}

}  // namespace
}  // namespace sigilmark::crypto
