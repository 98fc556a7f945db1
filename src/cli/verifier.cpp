#include "cli/verifier.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "cli/json_writer.h"
#include "cli/report.h"
#include "cli/verifier_options.h"
#include "domain/export/proof_package_restorer.h"

namespace sigilmark::cli {

namespace {

// The three lines of a package that is open and still locked.
std::vector<viewer::ProofCheckResult> lockedPackageLines() {
  return {
      {"File", "unchecked", "Unlock the package to check the file."},
      {"Signature", "unchecked", "Unlock the package to check the signature."},
      {"Date stamp (Polygon)", "unchecked", "Not checked yet. This does not upload media."},
  };
}

// Options whose flow is not wired into the verifier yet.
std::optional<std::string> unavailableOption(const VerifierOptions& options) {
  if (options.key) {
    return "--key";
  }
  if (options.keyFile) {
    return "--key-file";
  }
  if (options.savePath) {
    return "--save";
  }
  if (options.dateStamp) {
    return "--date-stamp";
  }
  return std::nullopt;
}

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

}  // namespace

int runVerifier(const std::vector<std::string>& args, std::istream& /*in*/, std::ostream& out,
                std::ostream& err, Worker& worker) {
  VerifierOptions options;
  try {
    options = parseVerifierArgs(args);
  } catch (const UsageError& error) {
    reportError(err, error.message());
    return 2;
  }
  if (const auto option = unavailableOption(options)) {
    reportError(err, *option + " is not available yet");
    return 2;
  }

  VerifierReport report;
  report.package = options.package;
  try {
    // The worker completes the job before submit returns (the verifier runs
    // with an inline worker), so the outcome is here once it does.
    std::optional<Outcome<package::ProofPackagePreview>> outcome;
    const package::ProofPackageRestorer restorer;
    worker.submit<package::ProofPackagePreview>(
        [&restorer, path = options.package] { return restorer.inspectFile(path); },
        [&outcome](Outcome<package::ProofPackagePreview> result) { outcome = std::move(result); });
    if (!outcome) {
      reportError(err, "the package was not inspected");
      return 2;
    }
    const package::ProofPackagePreview& preview = outcome->get();
    report.preview = PreviewSummary::of(preview);
    report.checks = lockedPackageLines();
  } catch (const ProofPackageFormatException& error) {
    report.error = error.message();
  } catch (const std::exception& error) {
    // File-system, type and invalid-argument failures are not the package's
    // to report: they end the run without a result.
    reportError(err, error.what());
    return 2;
  }

  out << (options.json ? renderJson(report) : renderText(report));
  out.flush();
  return exitCodeFor(report);
}

int runVerifierMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  InlineWorker worker;
  return runVerifier(args, std::cin, std::cout, std::cerr, worker);
}

}  // namespace sigilmark::cli
