// The verifier's command line, parsed into options.
//
//   sigilmark-verify [--key TEXT | --key-file FILE] [--save PATH] [--save-authentic PATH]
//                    [--date-stamp] [--endpoint URL]... [--json] [--report PATH [--paper
//                    a4|letter]] PACKAGE
//   sigilmark-verify --help | --version
//
// An option that takes a value takes the next argument whatever it looks like
// (a key may begin with "-", and an empty key is still a key). "--" ends the
// options, so a package path may begin with "-".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace sigilmark::cli {

// A command line the verifier cannot run; the message is one line without the
// "error: " prefix.
class UsageError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

struct VerifierOptions {
  std::optional<std::string> key;
  std::optional<std::string> keyFile;  // "-" reads standard input
  std::optional<std::string> savePath;
  // Where the authentic part of damaged media goes (the marker that says
  // what it holds is put into the file name; viewer::authenticPartPath).
  std::optional<std::string> saveAuthenticPath;
  bool dateStamp = false;
  bool blockTime = false;                  // --block-time (sets dateStamp too)
  std::optional<std::string> signersFile;  // --signers: the known-signers book to use
  std::vector<std::string> endpoints;      // in the order given
  bool json = false;
  bool help = false;     // --help: print the help, run nothing
  bool version = false;  // --version: print the version, run nothing
  // A report file; its extension (.pdf, .html, .json) picks the form.
  std::optional<std::string> reportPath;
  // The PDF report's paper: A4 unless "--paper letter".
  bool letterPaper = false;
  std::string package;
};

// The usage summary, one line.
inline constexpr const char* kVerifierUsage =
    "usage: sigilmark-verify [--key TEXT | --key-file FILE] [--save PATH] "
    "[--save-authentic PATH] [--date-stamp] [--endpoint URL]... [--json] "
    "[--report PATH [--paper a4|letter]] PACKAGE";

// Parses `args` (without the program name). With --help or --version no
// package is needed and the other options are not checked against each other.
// Throws UsageError for an unknown option, a missing value, a repeated --key,
// --key-file, --save or --save-authentic, both --key and --key-file, an
// endpoint that is not an http or https URL, a report path that does not end
// in .pdf, .html or .json, a paper other than a4 or letter, --paper without
// --report, and no or more than one package.
VerifierOptions parseVerifierArgs(const std::vector<std::string>& args);

}  // namespace sigilmark::cli
