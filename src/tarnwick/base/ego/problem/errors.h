#pragma once
// The error kinds of the core. The Python layer maps each kind to the Python
// exception of the same name, so a caller sees ValueError, RuntimeError, ...
// exactly as a pure-Python driver would raise them.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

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

 private:
  std::shared_ptr<void> host_original_;
};

class ValueError : public Error { using Error::Error; };
class TypeError : public Error { using Error::Error; };
class KeyError : public Error { using Error::Error; };
class IndexError : public Error { using Error::Error; };
class RuntimeError : public Error { using Error::Error; };
class OSError : public Error { using Error::Error; };

// A completed acquisition search that found no usable design.
class InfillSelectionError : public RuntimeError { using RuntimeError::RuntimeError; };

// Raised by a problem adapter when the model's analysis failed
// (OpenMDAO's AnalysisError).
class AnalysisError : public Error { using Error::Error; };

// Raised by a problem adapter for a floating-point error of the model.
class FloatingPointError : public Error { using Error::Error; };

// An error of the host world (such as a Python exception) of a kind the core
// does not classify. Its host_original() is the error to re-raise.
class ForeignError : public Error { using Error::Error; };

// The text of any caught error, without the name of its kind.
std::string error_text(const std::exception& error);

}  // namespace tarnwick::ego
