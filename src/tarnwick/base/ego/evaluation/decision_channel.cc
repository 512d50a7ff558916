/*
 * Turns exceptions into a kind, a text and optional OS details that can be encoded on rank 0 and
 * raised again as the same kind on every rank. It also runs root-only work while holding its first
 * failure, and formats errors for an all-ranks abort. classify_error and raise_error map in
 * opposite directions; encode_header writes a failure in exactly the order raise_if_failed reads
 * it. error_summary gives the "<kind>: <text>" form that abort_with_error passes to
 * abort_all_ranks.
 */
#include "tarnwick/base/ego/evaluation/decision_channel.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tarnwick::ego {

// Anything not matched, including a plain std::exception, becomes other, which raise_error raises
// again as a RuntimeError.
ErrorKind classify_error(const std::exception& error) {
  // Most derived kinds first.
  if (dynamic_cast<const InfillSelectionError*>(&error)) return ErrorKind::infill_selection;
  if (dynamic_cast<const ValueError*>(&error)) return ErrorKind::value;
  if (dynamic_cast<const TypeError*>(&error)) return ErrorKind::type;
  if (dynamic_cast<const KeyError*>(&error)) return ErrorKind::key;
  if (dynamic_cast<const IndexError*>(&error)) return ErrorKind::index;
  if (dynamic_cast<const RuntimeError*>(&error)) return ErrorKind::runtime;
  if (dynamic_cast<const OSError*>(&error)) return ErrorKind::os;
  if (dynamic_cast<const AnalysisError*>(&error)) return ErrorKind::analysis;
  if (dynamic_cast<const FloatingPointError*>(&error)) return ErrorKind::floating_point;
  return ErrorKind::other;
}

namespace {

// Takes the error by value so the host kind is set on the copy that is thrown.
template <class Kind>
[[noreturn]] void raise_as(Kind error, const std::string& host_kind) {
  error.set_host_kind(host_kind);
  throw error;
}

}  // namespace

// Every case throws, because raise_as never returns, so no case falls through. runtime and other
// both end in the RuntimeError below.
void raise_error(ErrorKind kind, const std::string& text, const OSError* os, const std::string& host_kind) {
  switch (kind) {
    case ErrorKind::value: raise_as(ValueError(text), host_kind);
    case ErrorKind::type: raise_as(TypeError(text), host_kind);
    case ErrorKind::key: raise_as(KeyError(text), host_kind);
    case ErrorKind::index: raise_as(IndexError(text), host_kind);
    case ErrorKind::os:
      // The detailed OSError is built only when the details carry a non-zero error number;
      // otherwise only the text survives.
      if (os && os->error_number() != 0)
        raise_as(OSError(text, os->error_number(), os->strerror_text(), os->filename(), os->filename2()), host_kind);
      raise_as(OSError(text), host_kind);
    case ErrorKind::infill_selection: raise_as(InfillSelectionError(text), host_kind);
    case ErrorKind::analysis: raise_as(AnalysisError(text), host_kind);
    case ErrorKind::floating_point: raise_as(FloatingPointError(text), host_kind);
    case ErrorKind::runtime:
    case ErrorKind::other: break;
  }
  raise_as(RuntimeError(text), host_kind);
}

// Work runs on rank 0 only. It is skipped while a failure is pending, unless the caller allows it
// despite a console failure and the pending failure came from the console.
void DecisionChannel::run_on_root(const std::function<void()>& work, bool despite_console_error) {
  if (!is_root()) return;
  if (pending_ && !(despite_console_error && pending_->from_console)) return;
  // Cleared before the work so that from_console reflects only an error raised during this call.
  console_error_ = false;
  try {
    work();
  } catch (const HostInterrupt&) {
    throw;  // a stop request is no error to pass on: it leaves the caller at once
  } catch (...) {
    // This is reached only in a run allowed despite a console failure; that earlier failure is
    // kept and the new one is dropped.
    if (pending_) return;  // the first error wins
    pending_ = current_failure(false);
    pending_->from_console = console_error_;
  }
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled, and
// with none active std::terminate is called.
DecisionChannel::Failure DecisionChannel::current_failure(bool prefixed) {
  try {
    throw;
  } catch (const std::exception& error) {
    const auto* own = dynamic_cast<const Error*>(&error);
    const auto* os = dynamic_cast<const OSError*>(&error);
    return Failure{classify_error(error), error_text(error), std::current_exception(), prefixed,
                   own ? own->host_kind() : std::string(), os ? *os : OSError("")};
  } catch (...) {
    // A thrown value that is not a std::exception keeps only the exception pointer and a fixed
    // text.
    return Failure{ErrorKind::other, "unknown error", std::current_exception(), prefixed, {}, OSError("")};
  }
}

// The field order must match the decode order in raise_if_failed. OS details are written only for
// the os kind, and the reader skips them for every other kind.
void DecisionChannel::encode_header(PayloadWriter& out, const std::optional<Failure>& failure) {
  encode(out, failure.has_value());
  if (!failure) return;
  encode(out, static_cast<long long>(failure->kind));
  encode(out, failure->text);
  encode(out, failure->prefixed);
  encode(out, failure->host_kind);
  if (failure->kind != ErrorKind::os) return;
  encode(out, static_cast<long long>(failure->os_details.error_number()));
  encode(out, failure->os_details.strerror_text());
  encode(out, failure->os_details.filename());
  encode(out, failure->os_details.filename2());
}

// Prefixed failures become a RuntimeError carrying error_prefix. A rank that holds the original
// exception rethrows it, keeping its exact type. Every other rank rebuilds the error from the
// decoded fields.
void DecisionChannel::raise_if_failed(PayloadReader& in, const std::optional<Failure>& own,
                                      std::string_view error_prefix) {
  bool failed = false;
  decode(in, failed);
  if (!failed) return;
  long long kind = 0;
  std::string text, host_kind;
  bool prefixed = false;
  decode(in, kind);
  decode(in, text);
  decode(in, prefixed);
  decode(in, host_kind);
  long long error_number = 0;
  std::string strerror_text;
  std::optional<std::string> filename, filename2;
  if (static_cast<ErrorKind>(kind) == ErrorKind::os) {
    decode(in, error_number);
    decode(in, strerror_text);
    decode(in, filename);
    decode(in, filename2);
  }
  if (prefixed) throw RuntimeError(std::string(error_prefix) + text);
  if (own && own->original) std::rethrow_exception(own->original);
  const OSError os(text, static_cast<int>(error_number), strerror_text, filename, filename2);
  raise_error(static_cast<ErrorKind>(kind), text, &os, host_kind);
}

// For example, host kind "__main__.LicenceError" with message "no licence" gives "LicenceError: no
// licence". An exception outside Error gives only its text.
std::string error_summary(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  if (!own) return error_text(error);
  std::string kind = own->host_kind();
  // rfind with position 0 tests for a prefix; 9 is the length of "__main__.".
  if (kind.rfind("__main__.", 0) == 0) kind.erase(0, 9);  // as Python's tracebacks show it
  if (kind.empty()) {
    switch (classify_error(error)) {
      case ErrorKind::value: kind = "ValueError"; break;
      case ErrorKind::type: kind = "TypeError"; break;
      case ErrorKind::key: kind = "KeyError"; break;
      case ErrorKind::index: kind = "IndexError"; break;
      case ErrorKind::os: kind = "OSError"; break;
      case ErrorKind::analysis: kind = "AnalysisError"; break;
      case ErrorKind::floating_point: kind = "FloatingPointError"; break;
      case ErrorKind::runtime:
      case ErrorKind::infill_selection:
      case ErrorKind::other: kind = "RuntimeError"; break;
    }
  }
  return kind + ": " + own->message();
}

// A null error still aborts, with "unknown error" as the text.
void abort_with_error(Communicator& comm, std::string_view step_name, const std::exception* error) {
  abort_all_ranks(comm, fmt::format("hit an error in {} that the other ranks cannot learn of", step_name),
                  error ? error_summary(*error) : std::string("unknown error"));
}

void abort_all_ranks(Communicator& comm, std::string_view what, std::string_view text) {
  // For example: "EGO: rank 1 hit an error in an analysis that the other ranks cannot learn of;
  // aborting all ranks so that none waits for ever: KeyError: 'g'".
  comm.abort(fmt::format("EGO: rank {} {}; aborting all ranks so that none waits for ever: {}", comm.rank(), what,
                         text));
  std::abort();  // a communicator whose abort returned
}

}  // namespace tarnwick::ego
