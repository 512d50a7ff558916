#pragma once
// How rank 0's decisions reach the other ranks.
//
// Rank 0 alone does some work (assembling the affine model, recording a
// sample, choosing a backtracking anchor) while the other ranks wait in the
// next broadcast. That work runs under a guard: its result, or its error,
// travels in the broadcast, so every rank either continues with rank 0's
// value or raises the same error at the same point. No rank is left waiting.
//
//   decisions.on_root([&] { record_failed_design(x); });   // error kept
//   auto anchor = decisions.broadcast<std::optional<Eigen::VectorXd>>(
//       [&] { return closest_anchor(x); });                 // error travels here
//
// Two ways an error is raised on every rank:
//  - with an error prefix (mechanism of the driver's guarded steps): every
//    rank raises RuntimeError(prefix + text);
//  - without one: rank 0 re-raises its original error, the other ranks raise
//    an error of the same kind with the same text.
// An error left pending by on_root always travels the second way, whatever
// the prefix of the broadcast that carries it. Either way the error keeps its
// host kind (Error::host_kind) and, for an OS error, its errno value,
// strerror text and file names.
//
// A failed print to rank 0's console costs no completed analysis its record:
// while the pending error is the console's, record_on_root still runs and
// broadcast_before_record leaves the error pending; the next broadcast
// raises it on every rank.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/evaluation/payload.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

enum class ErrorKind : long long {
  value, type, key, index, runtime, os, infill_selection, analysis, floating_point, other
};

ErrorKind classify_error(const std::exception& error);
// Raises a core error of that kind carrying that text and host kind; an OS
// error also keeps its errno value, strerror text and file names when os
// gives them.
[[noreturn]] void raise_error(ErrorKind kind, const std::string& text, const OSError* os = nullptr,
                              const std::string& host_kind = {});

class DecisionChannel {
 public:
  explicit DecisionChannel(Communicator& comm) : comm_(comm) {}

  bool is_root() const { return comm_.rank() == 0; }
  Communicator& comm() { return comm_; }

  // Runs work on rank 0 only. An error is kept (the first one, if several)
  // and raised on every rank by the next broadcast; on the other ranks this
  // does nothing. While an error is pending, further work is skipped.
  void on_root(const std::function<void()>& work) { run_on_root(work, false); }
  // The same for the work that records a completed analysis: it also runs
  // while the pending error is the console's.
  void record_on_root(const std::function<void()>& work) { run_on_root(work, true); }
  bool has_pending_error() const { return pending_.has_value(); }
  // Marks the error now leaving rank 0's work as the console's (a failed
  // print); called by the printing code as the error passes.
  void note_console_error() { console_error_ = true; }

  // Every rank returns rank 0's value of root_work(), which only rank 0
  // calls. Needs encode/decode overloads for T.
  template <class T, class Work>
  T broadcast(Work&& root_work, std::string_view error_prefix = {}) {
    return broadcast_value<T>(std::forward<Work>(root_work), error_prefix, false);
  }

  // The same for a broadcast between a completed analysis and its record: a
  // pending error of the console stays pending (the next broadcast raises
  // it), any other is raised here.
  template <class T, class Work>
  T broadcast_before_record(Work&& root_work, std::string_view error_prefix = {}) {
    return broadcast_value<T>(std::forward<Work>(root_work), error_prefix, true);
  }

 private:
  struct Failure {
    ErrorKind kind;
    std::string text;
    std::exception_ptr original;  ///< rank 0 only
    bool prefixed;                ///< raised as RuntimeError(prefix + text)
    std::string host_kind;        ///< Error::host_kind of the original
    OSError os_details{""};       ///< kind os: errno value, strerror text, file names
    bool from_console = false;    ///< rank 0 only: raised by a failed print
  };

  template <class T, class Work>
  T broadcast_value(Work&& root_work, std::string_view error_prefix, bool keep_console_error) {
    PayloadWriter out;
    std::optional<Failure> own;
    if (is_root()) {
      const bool keep = keep_console_error && pending_ && pending_->from_console;
      if (!keep) own = std::exchange(pending_, std::nullopt);
      std::optional<T> value;
      if (!own) {
        try {
          value.emplace(root_work());
        } catch (const HostInterrupt&) {
          throw;  // a stop request is no decision: it leaves the caller at once
        } catch (...) {
          own = current_failure(!error_prefix.empty());
          if (keep) own = std::exchange(pending_, std::nullopt);  // the first error wins
        }
      }
      encode_header(out, own);
      if (!own) encode(out, *value);
    }
    PayloadReader in(comm_.broadcast(out.bytes()));
    raise_if_failed(in, own, error_prefix);
    T result{};
    decode(in, result);
    return result;
  }

  void run_on_root(const std::function<void()>& work, bool despite_console_error);
  // The failure of the error being handled; called in a catch block.
  static Failure current_failure(bool prefixed);
  static void encode_header(PayloadWriter& out, const std::optional<Failure>& failure);
  // Reads the header; raises the failure on every rank when there is one.
  void raise_if_failed(PayloadReader& in, const std::optional<Failure>& own,
                       std::string_view error_prefix);

  Communicator& comm_;
  std::optional<Failure> pending_;
  bool console_error_ = false;  ///< set by note_console_error during rank 0's work
};

// Runs a step whose errors are not known to arise on every rank alike. In a
// run of several processes an escaping error would leave the other ranks
// waiting for ever, so it aborts the communicator with a clear message
// instead; in a run of one process it propagates unchanged.
template <class Step>
decltype(auto) abort_on_escape(Communicator& comm, std::string_view step_name, Step&& step);

// Aborts the communicator naming step_name and the error as a traceback's
// last line shows it (error_summary).
[[noreturn]] void abort_with_error(Communicator& comm, std::string_view step_name,
                                   const std::exception* error);

// "<kind>: <text>" for an error of the core or of the host, its kind named
// as Python names it ("KeyError", "PermissionError", "mymodule.MyError"); the
// bare text for any other exception (a stop request: its name).
std::string error_summary(const std::exception& error);

// Aborts the communicator with the message
//   "EGO: rank <rank> <what>; aborting all ranks so that none waits for ever: <text>"
[[noreturn]] void abort_all_ranks(Communicator& comm, std::string_view what, std::string_view text);

template <class Step>
decltype(auto) abort_on_escape(Communicator& comm, std::string_view step_name, Step&& step) {
  if (comm.size() == 1) return step();
  try {
    return step();
  } catch (const std::exception& error) {
    abort_with_error(comm, step_name, &error);
  } catch (...) {
    abort_with_error(comm, step_name, nullptr);
  }
}

}  // namespace tarnwick::ego
