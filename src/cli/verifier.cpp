#include "cli/verifier.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cli/json_writer.h"
#include "cli/report.h"
#include "cli/verifier_options.h"
#include "core/crypto/crypto_init.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/unlock_key_note.h"
#include "viewer/public_record_lookup.h"
#include "viewer/settings.h"
#include "viewer/viewer_session.h"

namespace sigilmark::cli {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal");
std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int /*signal*/) {
  gInterrupted.store(true);
}

// A failure that ends the run with exit code 2 and one "error:" line.
struct RunFailure {
  std::string message;
  int exitCode = kExitFailure;
};

// One "error: ..." line, whatever the message holds.
void reportError(std::ostream& err, const std::string& message) {
  std::string line = sanitizeUtf8(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  err << "error: " << line << '\n';
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// All of `stream`; false when reading failed.
bool readAll(std::istream& stream, std::string& text) {
  std::array<char, 4096> buffer{};
  while (stream.read(buffer.data(), buffer.size()) || stream.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
  }
  return !stream.bad();
}

// The key text of --key-file: the whole file, or standard input for "-".
std::string readKeyFile(const std::string& path, std::istream& in) {
  std::string text;
  if (path == "-") {
    if (!readAll(in, text)) {
      throw RunFailure{"could not read the key from standard input"};
    }
    return text;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw RunFailure{"could not read key file " + path + ": it is a directory"};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int code = errno;
    throw RunFailure{"could not read key file " + path + ": " +
                     std::error_code(code, std::generic_category()).message()};
  }
  if (!readAll(file, text)) {
    throw RunFailure{"could not read key file " + path};
  }
  return text;
}

std::optional<std::string> resolveKey(const VerifierOptions& options, std::istream& in) {
  if (options.key) {
    return package::extractUnlockKey(*options.key);
  }
  if (options.keyFile) {
    return package::extractUnlockKey(readKeyFile(*options.keyFile, in));
  }
  return package::readSiblingUnlockKey(options.package);
}

std::string_view stageText(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::deriveKey:
      return "Deriving the key";
    case ProgressStage::decrypt:
      return "Decrypting";
    case ProgressStage::verify:
      return "Verifying";
    case ProgressStage::copy:
      return "Saving";
  }
  return "Working";
}

// Draws "Deriving the key… 42%" on one terminal line, redrawn only when the
// figure changes.
class TerminalProgress {
 public:
  explicit TerminalProgress(std::ostream& err) : _err(err) {}

  void show(const viewer::UnlockProgress& progress) {
    const std::uint64_t percent =
        progress.total == 0 ? 100
                            : std::min<std::uint64_t>(100, progress.done * 100 / progress.total);
    if (_shown && progress.stage == _stage && percent == _percent) {
      return;
    }
    _shown = true;
    _stage = progress.stage;
    _percent = percent;
    _err << "\r\033[K" << stageText(progress.stage) << "\u2026 " << percent << '%' << std::flush;
  }

  void clear() {
    if (_shown) {
      _err << "\r\033[K" << std::flush;
      _shown = false;
    }
  }

 private:
  std::ostream& _err;
  bool _shown = false;
  ProgressStage _stage = ProgressStage::deriveKey;
  std::uint64_t _percent = 0;
};

// Runs one session operation and gives its passed-on failure. With the
// inline worker the operation has completed when the call returns.
template <typename Start>
std::exception_ptr await(Start start) {
  bool finished = false;
  std::exception_ptr failure;
  start([&](std::exception_ptr error) {
    finished = true;
    failure = error;
  });
  if (!finished) {
    throw RunFailure{"the verifier needs a worker that completes within the call"};
  }
  return failure;
}

void throwIfInterrupted() {
  if (gInterrupted.exchange(false)) {
    throw RunFailure{"interrupted", kExitInterrupted};
  }
}

VerifierReport reportOf(const viewer::ViewerSession& session, const std::string& packagePath,
                        const std::optional<std::string>& savedTo) {
  VerifierReport report;
  report.package = packagePath;
  if (session.preview()) {
    report.preview = PreviewSummary::of(*session.preview());
  }
  report.error = session.error();
  report.checks = session.checks();
  report.attest = session.attest();
  if (const auto& verified = session.verified()) {
    report.media =
        MediaSummary{verified->title, verified->description, verified->downloadName, savedTo};
  }
  return report;
}

int run(const VerifierOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
        Worker& worker) {
  std::optional<std::string> key = resolveKey(options, in);

  viewer::Settings settings = viewer::Settings::fromEnvironment();
  if (!options.endpoints.empty()) {
    settings.polygonEndpoints = options.endpoints;
  }
  viewer::ViewerSession session(package::ProofPackageRestorer{},
                                viewer::PublicRecordLookup(std::move(settings)), worker);

  const bool showProgress = !options.json && &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  TerminalProgress terminal(err);
  session.addProgressListener([&] {
    // The signal handler only sets a flag; the cancellation itself happens
    // here, on the session's thread, at the unlock's next progress step.
    if (gInterrupted.load()) {
      session.cancelUnlock();
    }
    if (showProgress && session.progress()) {
      terminal.show(*session.progress());
    }
  });

  auto passOn = [](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const CancelledError&) {
        gInterrupted.store(false);
        throw RunFailure{"interrupted", kExitInterrupted};
      } catch (...) {
        throw RunFailure{describe(failure)};
      }
    }
  };

  throwIfInterrupted();
  passOn(await([&](auto done) { session.openPackage(options.package, done); }));
  throwIfInterrupted();
  if (key) {
    std::exception_ptr failure = await([&](auto done) { session.unlock(std::move(*key), done); });
    terminal.clear();
    passOn(failure);
    throwIfInterrupted();
  }
  if (options.dateStamp) {
    passOn(await([&](auto done) { session.checkPublicRecord(done); }));
    throwIfInterrupted();
  }
  std::optional<std::string> savedTo;
  if (options.savePath && session.verified()) {
    passOn(await([&](auto done) { session.saveVerifiedMedia(*options.savePath, done); }));
    savedTo = options.savePath;
  }

  const VerifierReport report = reportOf(session, options.package, savedTo);
  out << (options.json ? renderJson(report) : renderText(report));
  out.flush();
  return exitCodeFor(report);
}

}  // namespace

void requestInterrupt() noexcept {
  gInterrupted.store(true);
}

int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, Worker& worker) {
  VerifierOptions options;
  try {
    options = parseVerifierArgs(args);
  } catch (const UsageError& error) {
    reportError(err, error.message());
    return kExitFailure;
  }
  try {
    // No package is judged by a crypto backend that fails its known answers.
    crypto::init();
    return run(options, in, out, err, worker);
  } catch (const RunFailure& failure) {
    reportError(err, failure.message);
    return failure.exitCode;
  } catch (const std::exception& error) {
    reportError(err, error.what());
    return kExitFailure;
  }
}

int runVerifierMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  InlineWorker worker;

  // The first Ctrl-C cancels the unlock and ends the run cleanly; a second
  // one, with the default action back in place, ends the process at once.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);

  return runVerifier(args, std::cin, std::cout, std::cerr, worker);
}

}  // namespace sigilmark::cli
