// The few kinds of failure the viewer knows, under one base class.
//
// Format, invalid-argument and type errors are the general kinds raised while
// reading outside data. The three ProofPackage* exceptions are what inspection
// and unlocking report to the session; ProofV2Exception is how the version 2
// stream reader fails before the restorer maps it. FileSystemError carries
// failures of the operating system's file calls, which pass through to the
// caller unchanged. Third-party exceptions never cross our API: each wrapper
// catches them and raises one of these.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace sigilmark {

// Base of every exception the project raises on purpose.
class SigilmarkError : public std::runtime_error {
 public:
  explicit SigilmarkError(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

// Malformed outside data: container bytes, UTF-8, JSON, Base64, date-times.
class FormatError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// A value outside what an operation accepts. `name` is the parameter's name
// (empty when none is named) and `value` the rejected value as text.
class InvalidArgumentError : public SigilmarkError {
 public:
  InvalidArgumentError(std::string message, std::string name = {}, std::string value = {})
      : SigilmarkError(message), _name(std::move(name)), _value(std::move(value)) {}
  const std::string& name() const noexcept { return _name; }
  const std::string& value() const noexcept { return _value; }

 private:
  std::string _name;
  std::string _value;
};

// A JSON value of the wrong type, or a required one that is missing.
class TypeError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// An operating-system file call failed (missing file, no permission, disk
// full). `path` is the file involved and `errorCode` the errno value.
class FileSystemError : public SigilmarkError {
 public:
  FileSystemError(const std::string& message, std::string path, int errorCode)
      : SigilmarkError(message), _path(std::move(path)), _errorCode(errorCode) {}
  const std::string& path() const noexcept { return _path; }
  int errorCode() const noexcept { return _errorCode; }

 private:
  std::string _path;
  int _errorCode;
};

// The package is malformed; message() is the sentence shown to the user.
class ProofPackageFormatException : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// The key did not open the package.
class ProofPackagePasswordException : public SigilmarkError {
 public:
  ProofPackagePasswordException()
      : SigilmarkError(
            "The password did not unlock this Sigilmarked backup. Check the password and try "
            "again.") {}
};

// The package opened but its contents do not match what it claims.
class ProofPackageIntegrityException : public SigilmarkError {
 public:
  ProofPackageIntegrityException()
      : SigilmarkError(
            "The unlocked media does not match the fingerprint recorded in this backup.") {}
};

// How the version 2 reader and its inner-metadata decoder fail, in this order.
enum class ProofV2Failure : std::uint8_t { password, integrity, format };

class ProofV2Exception : public SigilmarkError {
 public:
  ProofV2Exception(ProofV2Failure failure, const std::string& message)
      : SigilmarkError(message), _failure(failure) {}
  ProofV2Failure failure() const noexcept { return _failure; }

 private:
  ProofV2Failure _failure;
};

// Long work (key derivation, decryption) was cancelled by its caller. Not a
// failure of the package: the session treats it as "nothing happened".
class CancelledError : public SigilmarkError {
 public:
  CancelledError() : SigilmarkError("The operation was cancelled.") {}
};

}  // namespace sigilmark
