#pragma once
// The error kinds of the core. The Python layer maps each kind to the Python
// exception of the same name, so a caller sees ValueError, RuntimeError, ...
// exactly as a pure-Python driver would raise them.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick::ego {

// Base of every error the core raises on purpose. message() is the text a
// user sees; it never carries the name of the error kind.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }

  // The host's own error object when this error came from the host world (a
  // Python exception raised by the problem); the host layer re-raises it
  // unchanged when the error leaves the core. Opaque to the core.
  const std::shared_ptr<void>& host_original() const { return host_original_; }
  void set_host_original(std::shared_ptr<void> original) { host_original_ = std::move(original); }

  // The host's name of the kind of error this was raised as, when it came
  // from the host world (for Python, the exception's class name:
  // "BrokenPipeError", "package.module.MyError"); empty for the core's own
  // errors. Rank 0's error carries it to the other ranks, whose host layer
  // raises that kind again. Opaque to the core.
  const std::string& host_kind() const { return host_kind_; }
  void set_host_kind(std::string kind) { host_kind_ = std::move(kind); }

 private:
  std::shared_ptr<void> host_original_;
  std::string host_kind_;
};

class ValueError : public Error { using Error::Error; };
class TypeError : public Error { using Error::Error; };
class KeyError : public Error { using Error::Error; };
class IndexError : public Error { using Error::Error; };
class RuntimeError : public Error { using Error::Error; };
// A failed operating-system call. With an errno value and a file name it is
// raised in Python as OSError(errno, strerror, filename), which Python turns
// into the subclass of that errno (PermissionError for EACCES, ...).
class OSError : public Error {
 public:
  using Error::Error;
  OSError(const std::string& message, int error_number, std::string strerror_text,
          std::optional<std::string> filename, std::optional<std::string> filename2 = std::nullopt)
      : Error(message), error_number_(error_number), strerror_(std::move(strerror_text)),
        filename_(std::move(filename)), filename2_(std::move(filename2)) {}
  int error_number() const { return error_number_; }  ///< 0 when unknown
  const std::string& strerror_text() const { return strerror_; }
  const std::optional<std::string>& filename() const { return filename_; }
  /// the second file of a two-file call (a rename), as Python's filename2
  const std::optional<std::string>& filename2() const { return filename2_; }

 private:
  int error_number_ = 0;
  std::string strerror_;
  std::optional<std::string> filename_;
  std::optional<std::string> filename2_;
};

// A completed acquisition search that found no usable design.
class InfillSelectionError : public RuntimeError { using RuntimeError::RuntimeError; };

// The sampler found no set free of repeats of the known (and excluded)
// designs within its attempt limit. A plain RuntimeError to every caller
// but the acquisition step, which takes it like a search that found nothing.
class SampleUniquenessError : public RuntimeError { using RuntimeError::RuntimeError; };

// Raised by a problem adapter when the model's analysis failed
// (OpenMDAO's AnalysisError).
class AnalysisError : public Error { using Error::Error; };

// Raised by a problem adapter for a floating-point error of the model.
class FloatingPointError : public Error { using Error::Error; };

// An error of the host world (such as a Python exception) of a kind the core
// does not classify. Its host_original() is the error to re-raise.
class ForeignError : public Error { using Error::Error; };

// A request to stop the process that arrived during a call into the host
// (Python's KeyboardInterrupt or SystemExit). Deliberately not an Error: no
// step takes it for a failure it could report; it leaves the core as it came.
class HostInterrupt : public std::exception {
 public:
  HostInterrupt(std::string name, std::shared_ptr<void> host_original)
      : name_(std::move(name)), host_original_(std::move(host_original)) {}
  const char* what() const noexcept override { return name_.c_str(); }
  const std::shared_ptr<void>& host_original() const { return host_original_; }

 private:
  std::string name_;  ///< the host's name of the request, e.g. "KeyboardInterrupt"
  std::shared_ptr<void> host_original_;
};

// The text of any caught error, without the name of its kind.
std::string error_text(const std::exception& error);

}  // namespace tarnwick::ego
