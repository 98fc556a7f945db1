#include "cli/verifier.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cli/interrupt.h"
#include "cli/key_input.h"
#include "cli/loop_worker.h"
#include "cli/report.h"
#include "cli/terminal_text.h"
#include "cli/verifier_help.h"
#include "cli/verifier_options.h"
#include "core/crypto/crypto_init.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/unlock_key_note.h"
#include "report/report_model.h"
#include "report/report_writer.h"
#include "viewer/known_signers.h"
#include "viewer/media_files.h"
#include "viewer/public_record_lookup.h"
#include "viewer/settings.h"
#include "viewer/viewer_session.h"

namespace sigilmark::cli {

namespace {

// How long a cancelled operation may take to wind down before the run stops
// waiting for it.
constexpr std::chrono::milliseconds kCancelGrace{500};

// The most endpoints the date-stamp lookup asks.
constexpr std::size_t kAskedEndpoints = 2;

// A failure that ends the run with one "error:" line and no report.
struct RunFailure {
  std::string message;
  int exitCode = kExitFailure;
};

// One "error: ..." line, whatever the message holds.
void reportError(std::ostream& err, const std::string& message) {
  err << "error: " << terminalSafe(message) << '\n';
  err.flush();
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

std::string reason(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The end of a run stopped by a signal: exit code 128 + the signal.
RunFailure interrupted() {
  const int signal = interrupt::pending() != 0 ? interrupt::pending() : SIGINT;
  return RunFailure{signal == SIGINT
                        ? "interrupted"
                        : std::string("interrupted by ") + interrupt::signalName(signal),
                    128 + signal};
}

[[noreturn]] void throwInterrupted() {
  throw interrupted();
}

void throwIfInterrupted() {
  if (interrupt::pending() != 0) {
    throwInterrupted();
  }
}

const char* fileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a pipe or FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

// Refuses a package that is not a regular file before anything reads it: a
// FIFO would block (or be read once and then found short), a device or
// standard input piped through /dev/stdin cannot be read twice. Opening
// without blocking cannot hang on a FIFO. A path that cannot be opened at all
// is left to the session, which names the failure.
void refuseNonRegularPackage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  const int statResult = ::fstat(fd, &info);
  ::close(fd);
  if (statResult == 0 && !S_ISREG(info.st_mode)) {
    throw RunFailure{"the package " + path + " is " + fileTypeName(info.st_mode) +
                     ", not a regular file"};
  }
}

// The key given on the command line (--key, --key-file), if any.
std::optional<std::string> givenKey(const VerifierOptions& options, std::istream& in) {
  if (options.key) {
    return package::extractUnlockKey(*options.key);
  }
  if (options.keyFile) {
    std::string text;
    if (*options.keyFile != "-") {
      text = readKeyFile(*options.keyFile);
    } else if (&in == &std::cin) {
      text = readKeyDescriptor(STDIN_FILENO, "standard input");
    } else {
      text = readKeyStream(in, "standard input");
    }
    return package::extractUnlockKey(text);
  }
  return std::nullopt;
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

  void show(const viewer::OperationProgress& progress) {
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

void cancelRunning(viewer::ViewerSession& session) {
  session.cancel();
}

// Runs one session operation to its completion and gives the failure it
// passed on. With the loop worker, the owner loop runs here; a recorded
// signal cancels the operation at once, and an operation that does not wind
// down within kCancelGrace is left behind. Any other worker must complete the
// operation within the call.
template <typename Start>
std::exception_ptr await(viewer::ViewerSession& session, LoopWorker* loop, Start start) {
  struct State {
    bool finished = false;
    std::exception_ptr failure;
  };
  const auto state = std::make_shared<State>();
  start([state](std::exception_ptr error) {
    state->finished = true;
    state->failure = error;
  });
  if (loop == nullptr) {
    if (!state->finished) {
      throw RunFailure{"the verifier needs a worker that completes within the call"};
    }
    return state->failure;
  }
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> giveUpAt;
  while (!state->finished) {
    if (!giveUpAt && interrupt::pending() != 0) {
      cancelRunning(session);
      giveUpAt = Clock::now() + kCancelGrace;
      continue;
    }
    if (giveUpAt) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*giveUpAt - Clock::now());
      if (left.count() <= 0) {
        throwInterrupted();
      }
      loop->waitOnce(left, false);
    } else {
      loop->waitOnce(std::chrono::hours(1), true);
    }
  }
  return state->failure;
}

void passOn(std::exception_ptr failure) {
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    throwInterrupted();
  } catch (...) {
    throw RunFailure{describe(failure)};
  }
}

// The report file of --report, written while the session (and the media it
// unlocked, for a thumbnail) is still there. Like a save, it is refused onto
// the package or its unlock-key note.
void writeReportFile(const viewer::ViewerSession& session, const VerifierOptions& options,
                     report::BackgroundDigest& digest) {
  report::ReportModel model = report::reportFrom(session, options.package, "sigilmark-verify");
  model.verifier.blockTimeAsked = options.blockTime;
  model.packageFile = digest.get();
  report::completeReport(model);
  throwIfInterrupted();
  report::writeReport(model, *options.reportPath,
                      options.letterPaper ? report::PaperSize::letter : report::PaperSize::a4,
                      viewer::media_files::SaveRules::forPackage(options.package));
}

// The known-signers book the run reads: the one --signers names, which must
// be a readable book (a usage error otherwise), or the one at the default
// place when there is a file there. None when there is no book: the run then
// prints exactly what it printed before books existed.
std::optional<std::string> signerBookFor(const VerifierOptions& options) {
  if (options.signersFile) {
    try {
      (void)viewer::loadKnownSigners(*options.signersFile, false);
    } catch (const viewer::KnownSignersError& error) {
      throw RunFailure{error.what()};
    }
    return options.signersFile;
  }
  const std::string path = viewer::defaultKnownSignersPath();
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return path;
}

struct Finished {
  std::string output;
  int exitCode;
};

// The whole run up to the report. The session, and with it every temporary
// folder, is gone when this returns, before anything is written to `out`.
Finished run(const VerifierOptions& options, std::istream& in, std::ostream& err, Worker& worker,
             LoopWorker* loop) {
  throwIfInterrupted();
  refuseNonRegularPackage(options.package);
  // The report's package digest is read alongside the check's own reads.
  std::optional<report::BackgroundDigest> digest;
  if (options.reportPath) {
    digest.emplace(options.package);
  }
  std::optional<std::string> key = givenKey(options, in);

  viewer::Settings settings = viewer::Settings::fromEnvironment();
  if (!options.endpoints.empty()) {
    settings.polygonEndpoints = options.endpoints;
  }
  if (options.dateStamp && settings.polygonEndpoints.size() > kAskedEndpoints) {
    err << "warning: only the first two endpoints are asked; "
        << settings.polygonEndpoints.size() - kAskedEndpoints << " more ignored\n";
  }
  const std::optional<std::string> signersPath = signerBookFor(options);
  viewer::ViewerSession session(package::ProofPackageRestorer{},
                                viewer::PublicRecordLookup(std::move(settings)), worker);
  session.setKnownSignersPath(signersPath);

  const bool showProgress = !options.json && &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  TerminalProgress terminal(err);
  session.addProgressListener([&] {
    // With a worker that runs jobs inline, the progress step is where a
    // recorded signal is noticed.
    if (interrupt::pending() != 0) {
      cancelRunning(session);
    }
    if (showProgress && session.progress()) {
      terminal.show(*session.progress());
    }
  });

  if (!options.key && !options.keyFile) {
    // The note beside the package, read off this thread (a note that blocks
    // cannot hold up an interrupt).
    passOn(await(session, loop, [&](auto done) {
      session.readSiblingUnlockKey(options.package, [&key, done](std::optional<std::string> found,
                                                                 std::exception_ptr failure) {
        key = std::move(found);
        done(failure);
      });
    }));
    throwIfInterrupted();
  }
  passOn(await(session, loop, [&](auto done) { session.openPackage(options.package, done); }));
  throwIfInterrupted();
  if (key) {
    // With --save the media goes straight to the destination's staging
    // file, to be put in place by the save below: it is written once.
    viewer::UnlockOptions unlockOptions;
    // Unless the authentic part of damaged media may have to be saved: it is
    // kept only by an unlock into the temporary folder.
    if (!options.saveAuthenticPath) {
      unlockOptions.saveTo = options.savePath;
    }
    std::exception_ptr failure = await(session, loop, [&](auto done) {
      session.unlock(std::move(*key), done, std::move(unlockOptions));
    });
    terminal.clear();
    passOn(failure);
    throwIfInterrupted();
  }
  if (session.signerBookProblem()) {
    err << "warning: " << terminalSafe(*session.signerBookProblem()) << '\n';
  }
  if (options.dateStamp) {
    viewer::DateStampOptions dateStampOptions;
    dateStampOptions.blockTime = options.blockTime;
    passOn(await(session, loop,
                 [&](auto done) { session.checkPublicRecord(done, dateStampOptions); }));
    throwIfInterrupted();
    if (session.dateStamp() && session.dateStamp()->fetchFailed) {
      err << "warning: " << terminalSafe(*session.dateStamp()->note) << '\n';
    }
  }
  if (options.savePath && session.verified()) {
    std::exception_ptr failure = await(
        session, loop, [&](auto done) { session.saveVerifiedMedia(*options.savePath, done); });
    terminal.clear();
    passOn(failure);
    throwIfInterrupted();
  }
  if (options.saveAuthenticPath && session.hasAuthenticPart()) {
    std::exception_ptr failure = await(session, loop, [&](auto done) {
      session.saveAuthenticPart(*options.saveAuthenticPath, done);
    });
    terminal.clear();
    passOn(failure);
    throwIfInterrupted();
  }

  VerifierReport report = verifierReportOf(session, options.package);
  report.blockTimeAsked = options.blockTime;
  report.authenticAsked = options.saveAuthenticPath.has_value();
  if (const auto& saved = session.lastAuthenticSave()) {
    report.authenticSavedTo = saved->path;
  }
  std::string output = options.json ? renderJson(report) : renderText(report);
  if (options.reportPath) {
    writeReportFile(session, options, *digest);
    if (!options.json) {
      output += terminalSafe("Report saved to " + *options.reportPath) + "\n";
    }
  }
  return {std::move(output), exitCodeFor(report)};
}

// Writes the report; a report that cannot be written is a failure.
int writeReport(std::ostream& out, std::ostream& err, const Finished& finished) {
  errno = 0;
  out << finished.output;
  out.flush();
  if (out) {
    return finished.exitCode;
  }
  const int code = errno;
  throwIfInterrupted();
  reportError(err, code == 0 ? "could not write the report"
                             : "could not write the report: " + reason(code));
  return kExitFailure;
}

int runGuarded(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, Worker& worker, LoopWorker* loop) {
  VerifierOptions options;
  try {
    options = parseVerifierArgs(args);
  } catch (const UsageError& error) {
    reportError(err, error.message());
    return kExitFailure;
  }
  if (options.help || options.version) {
    return writeReport(
        out, err,
        Finished{options.help ? verifierHelpText() : verifierVersionText(), kExitVerified});
  }
  try {
    // No package is judged by a crypto backend that fails its known answers.
    crypto::init();
    const Finished finished = run(options, in, err, worker, loop);
    throwIfInterrupted();
    return writeReport(out, err, finished);
  } catch (const RunFailure& failure) {
    reportError(err, failure.message);
    return failure.exitCode;
  } catch (const CancelledError&) {
    const RunFailure failure = interrupted();
    reportError(err, failure.message);
    return failure.exitCode;
  } catch (const std::exception& error) {
    reportError(err, error.what());
    return kExitFailure;
  }
}

// A standard descriptor that is closed at start would be taken by the next
// file opened (the package, a media file) and the report written into that
// file. Each closed one is filled with /dev/null opened the wrong way round,
// so that using it fails as it would have.
void occupyClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void requestInterrupt() noexcept {
  interrupt::request(SIGINT);
}

int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, Worker& worker) {
  const int code = runGuarded(args, in, out, err, worker, nullptr);
  interrupt::clear();
  return code;
}

int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, LoopWorker& worker) {
  const int code = runGuarded(args, in, out, err, worker, &worker);
  interrupt::clear();
  return code;
}

int runVerifierMain(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  interrupt::installHandlers(viewer::media_files::temporaryFolder().c_str());
  // Folders of earlier runs that were killed before they could clean up.
  viewer::media_files::removeStaleUnlockDirectories();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto worker = std::make_unique<LoopWorker>();
  const int code = runVerifier(args, std::cin, std::cout, std::cerr, *worker);
  if (!worker->idle()) {
    // A job that did not wind down after a signal (a read that blocks in the
    // kernel): everything of the session is gone already, so end here
    // instead of waiting for it.
    std::cerr.flush();
    ::_exit(code);
  }
  return code;
}

}  // namespace sigilmark::cli
