#include "tarnwick/base/ego/evaluation/decision_channel.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tarnwick::ego {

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

void raise_error(ErrorKind kind, const std::string& text, const OSError* os) {
  switch (kind) {
    case ErrorKind::value: throw ValueError(text);
    case ErrorKind::type: throw TypeError(text);
    case ErrorKind::key: throw KeyError(text);
    case ErrorKind::index: throw IndexError(text);
    case ErrorKind::os:
      if (os && os->error_number() != 0) throw OSError(text, os->error_number(), os->strerror_text(), os->filename());
      throw OSError(text);
    case ErrorKind::infill_selection: throw InfillSelectionError(text);
    case ErrorKind::analysis: throw AnalysisError(text);
    case ErrorKind::floating_point: throw FloatingPointError(text);
    case ErrorKind::runtime:
    case ErrorKind::other: break;
  }
  throw RuntimeError(text);
}

void DecisionChannel::on_root(const std::function<void()>& work) {
  if (!is_root() || pending_) return;
  try {
    work();
  } catch (const HostInterrupt&) {
    throw;  // a stop request is no error to pass on: it leaves the caller at once
  } catch (const std::exception& error) {
    pending_ = capture(error, false);
  } catch (...) {
    pending_ = Failure{ErrorKind::other, "unknown error", std::current_exception(), false, OSError("")};
  }
}

DecisionChannel::Failure DecisionChannel::capture(const std::exception& error, bool prefixed) {
  const auto* os = dynamic_cast<const OSError*>(&error);
  return Failure{classify_error(error), error_text(error), std::current_exception(), prefixed,
                 os ? *os : OSError("")};
}

void DecisionChannel::encode_header(PayloadWriter& out, const std::optional<Failure>& failure) {
  encode(out, failure.has_value());
  if (!failure) return;
  encode(out, static_cast<long long>(failure->kind));
  encode(out, failure->text);
  encode(out, failure->prefixed);
  if (failure->kind != ErrorKind::os) return;
  encode(out, static_cast<long long>(failure->os_details.error_number()));
  encode(out, failure->os_details.strerror_text());
  encode(out, failure->os_details.filename());
}

void DecisionChannel::raise_if_failed(PayloadReader& in, const std::optional<Failure>& own,
                                      std::string_view error_prefix) {
  bool failed = false;
  decode(in, failed);
  if (!failed) return;
  long long kind = 0;
  std::string text;
  bool prefixed = false;
  decode(in, kind);
  decode(in, text);
  decode(in, prefixed);
  long long error_number = 0;
  std::string strerror_text, filename;
  if (static_cast<ErrorKind>(kind) == ErrorKind::os) {
    decode(in, error_number);
    decode(in, strerror_text);
    decode(in, filename);
  }
  if (prefixed) throw RuntimeError(std::string(error_prefix) + text);
  if (own && own->original) std::rethrow_exception(own->original);
  const OSError os(text, static_cast<int>(error_number), strerror_text, filename);
  raise_error(static_cast<ErrorKind>(kind), text, &os);
}

void abort_with_error(Communicator& comm, std::string_view step_name, const std::exception* error) {
  abort_all_ranks(comm, fmt::format("hit an error in {} that the other ranks cannot learn of", step_name),
                  error ? error_text(*error) : std::string("unknown error"));
}

void abort_all_ranks(Communicator& comm, std::string_view what, std::string_view text) {
  comm.abort(fmt::format("EGO: rank {} {}; aborting all ranks so that none waits for ever: {}", comm.rank(), what,
                         text));
  std::abort();  // a communicator whose abort returned
}

}  // namespace tarnwick::ego
