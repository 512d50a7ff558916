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

// An error of the host world (such as a Python exception) that the core does
// not classify. It carries the host's own text and, opaquely, the original
// error so that the host layer can re-raise it unchanged.
class ForeignError : public Error {
 public:
  ForeignError(const std::string& message, std::shared_ptr<void> original)
      : Error(message), original_(std::move(original)) {}
  const std::shared_ptr<void>& original() const { return original_; }

 private:
  std::shared_ptr<void> original_;
};

// The text of any caught error, without the name of its kind.
std::string error_text(const std::exception& error);

}  // namespace tarnwick::ego
