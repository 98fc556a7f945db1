/*
 * Turns the argument list into VerifierOptions in one pass from left to right, then checks the
 * options against each other. Errors in a single argument throw during the pass, so the first one
 * met is reported. Conflicts and the package count wait until the end, when the whole line is
 * known.
 */
#include "cli/verifier_options.h"

#include <string_view>

#include "report/report_writer.h"

namespace sigilmark::cli {

namespace {

bool isHttpUrl(std::string_view url) {
  const auto hasScheme = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) {
      return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      if (c != scheme[i]) {
        return false;
      }
    }
    return true;
  };
  return hasScheme("http://") || hasScheme("https://");
}

// Tests whether the slot is set, not its content, so an empty value counts as given.
void setOnce(std::optional<std::string>& slot, const std::string& option,
             const std::string& value) {
  if (slot) {
    throw UsageError(option + " given more than once");
  }
  slot = value;
}

}  // namespace

VerifierOptions parseVerifierArgs(const std::vector<std::string>& args) {
  VerifierOptions options;
  std::vector<std::string> packages;
  std::optional<std::string> paper;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as packages; the empty test must come before arg[0].
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      packages.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--date-stamp") {
      options.dateStamp = true;
      continue;
    }
    if (arg == "--block-time") {
      // The block time is part of the date-stamp check.
      options.blockTime = true;
      options.dateStamp = true;
      continue;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    const bool takesValue = arg == "--key" || arg == "--key-file" || arg == "--save" ||
                            arg == "--save-authentic" || arg == "--endpoint" || arg == "--report" ||
                            arg == "--paper" || arg == "--signers";
    if (!takesValue) {
      throw UsageError("unknown option " + arg);
    }
    if (i + 1 >= args.size()) {
      throw UsageError(arg + " needs a value");
    }
    // Stepping i here keeps the loop from reading the value as an option: in "--key --json" the
    // key is "--json".
    const std::string& value = args[++i];
    if (arg == "--key") {
      setOnce(options.key, arg, value);
    } else if (arg == "--key-file") {
      setOnce(options.keyFile, arg, value);
    } else if (arg == "--save") {
      setOnce(options.savePath, arg, value);
    } else if (arg == "--save-authentic") {
      setOnce(options.saveAuthenticPath, arg, value);
    } else if (arg == "--report") {
      if (!report::reportFormFor(value)) {
        throw UsageError("--report needs a path ending in .pdf, .html or .json");
      }
      setOnce(options.reportPath, arg, value);
    } else if (arg == "--paper") {
      if (value != "a4" && value != "letter") {
        throw UsageError("--paper needs a4 or letter");
      }
      // Kept outside options because letterPaper alone could not tell "--paper a4" from no
      // --paper, which the check for --report needs.
      if (paper) {
        throw UsageError("--paper given more than once");
      }
      paper = value;
    } else if (arg == "--signers") {
      setOnce(options.signersFile, arg, value);
    } else {
      // Only --endpoint reaches this branch. A new option added to takesValue needs its own branch
      // above, or its value lands here.
      if (!isHttpUrl(value)) {
        throw UsageError("--endpoint needs an http or https URL");
      }
      options.endpoints.push_back(value);
    }
  }
  // An error found during the pass still wins over --help, as in "--help --paper a5".
  if (options.help || options.version) {
    return options;
  }
  if (options.key && options.keyFile) {
    throw UsageError("--key and --key-file cannot be used together");
  }
  if (paper && !options.reportPath) {
    throw UsageError("--paper needs --report");
  }
  // An unset paper compares unequal to "letter", which gives A4.
  options.letterPaper = paper == "letter";
  if (packages.empty()) {
    throw UsageError("no package given (" + std::string(kVerifierUsage) + ")");
  }
  if (packages.size() > 1) {
    throw UsageError("more than one package given");
  }
  options.package = packages.front();
  return options;
}

}  // namespace sigilmark::cli
