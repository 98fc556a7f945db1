/*
 * Runs the key derivation in the crypto library and turns its outcome into a key or an exception.
 * Between batches the library calls back with its count, which goes on to the caller's Progress.
 * If that throws, the exception is held in the context, the loop stops, and it is raised again
 * after the key is wiped.
 */
#include "core/crypto/pbkdf2_runner_io.h"

#include <exception>
#include <string>

#include "core/crypto/crypto_library.h"
#include "core/errors.h"

namespace sigilmark::crypto {
namespace {

// What the derivation's progress callback needs, and the exception it caught
// (a cancellation) to raise again once the library has returned.
struct StepContext {
  const Progress* progress = nullptr;
  std::exception_ptr failure;
};

// Must let no exception out, as the library's derivation loop is noexcept too; returning false is
// what stops that loop.
bool reportStep(void* context, std::uint64_t done, std::uint64_t total) noexcept {
  auto* step = static_cast<StepContext*>(context);
  try {
    step->progress->step(ProgressStage::deriveKey, done, total);
    return true;
  } catch (...) {
    step->failure = std::current_exception();
    return false;
  }
}

}  // namespace

Key32 derivePbkdf2Key(std::int64_t iterations, std::string_view password, ByteView salt,
                      const Progress& progress) {
  if (iterations < 1) {
    throw InvalidArgumentError("The iteration count must be at least 1.", "iterations",
                               std::to_string(iterations));
  }
  const CryptoLibraryApi& library = cryptoLibrary();
  const auto total = static_cast<std::uint64_t>(iterations);
  // Reporting zero first lets a pending cancellation throw before any key bytes exist.
  progress.step(ProgressStage::deriveKey, 0, total);

  Key32 key{};
  StepContext context{&progress, {}};
  const ByteView passwordBytes(reinterpret_cast<const std::uint8_t*>(password.data()),
                               password.size());
  const Pbkdf2Outcome outcome =
      library.pbkdf2Sha256(total, passwordBytes, salt, key.data(), reportStep, &context);
  if (outcome == Pbkdf2Outcome::derived) {
    return key;
  }
  // A cancelled derivation leaves no partial key behind.
  wipe(key);
  // Set only when a progress call threw; a fault in the library itself leaves it empty.
  if (context.failure) {
    std::rethrow_exception(context.failure);
  }
  throw SigilmarkError("PBKDF2-HMAC-SHA256 failed.");
}

}  // namespace sigilmark::crypto
