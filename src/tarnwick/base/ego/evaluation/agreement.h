#pragma once
// Agreement of all ranks on a failure that each rank can meet on its own in
// a collective step (an analysis, the reading of responses, the total
// derivatives).
//
//   LocalFailure local;
//   local.attempt<AnalysisError, FloatingPointError>([&] { problem.run_model(case_prefix); });
//   const AgreedFailure agreed = agree_on_failure(comm, local, "unknown failure");
//   if (agreed.failed) { /* every rank: failure path; rank 0: agreed.message */ }
//
// Every rank calls agree_on_failure every time, failed or not: it makes one
// allreduce (logical OR of the flags) and then one gather (the texts, to
// rank 0), in that order.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

// One rank's outcome of a step: whether it failed, and the text of the first
// error it caught. A failure without an error (a value that is not finite)
// sets the flag and leaves the text empty; an error whose text is empty
// counts as a failure all the same.
class LocalFailure {
 public:
  bool failed() const { return flagged_ || first_error_.has_value(); }
  const std::string& text() const;

  // Keeps text unless an earlier error was kept.
  void record_error(const std::string& text);
  // Fails without an error text.
  void mark_failed() { flagged_ = true; }

  // Runs step and records an error of one of the listed kinds; any other
  // error propagates. True when the step completed.
  template <class... Caught, class Step>
  bool attempt(Step&& step) {
    static_assert(sizeof...(Caught) > 0, "name the error kinds the step may fail with");
    return attempt_catching<Caught...>(step);
  }

 private:
  template <class Kind, class... More, class Step>
  bool attempt_catching(Step& step) {
    try {
      if constexpr (sizeof...(More) == 0) {
        step();
        return true;
      } else {
        return attempt_catching<More...>(step);
      }
    } catch (const HostInterrupt&) {
      throw;  // a stop request is no failure of the step, whatever kinds are listed
    } catch (const Kind& error) {
      record_error(error_text(error));
      return false;
    }
  }

  bool flagged_ = false;
  std::optional<std::string> first_error_;
};

struct AgreedFailure {
  bool failed = false;  ///< the same on every rank
  /// rank 0, when failed: the first non-empty text in rank order, else the
  /// step's default text; empty otherwise
  std::string message;
};

AgreedFailure agree_on_failure(Communicator& comm, const LocalFailure& local, std::string_view default_text);

// agree_on_failure for a step that ends in collective calls of the problem
// (the total derivatives): when it fails on some ranks only, the others may
// be left inside the problem, waiting for the failed ranks, and never reach
// the agreement. A rank that failed cannot tell, so it waits at most
// failure_wait for every rank to join; when some rank has not, it aborts the
// communicator with a message that names itself, step_name and its error.
// The reduction travels on a channel of its own (allreduce_or_within); a rank
// that did not fail waits as long as it takes.
// How long a rank that failed inside a collective step of the problem waits
// for the others at the agreement before it aborts every rank. Ranks that
// fail alike reach it within moments of each other; the job ends within
// about this long after a failure that leaves the others inside the problem.
inline constexpr std::chrono::seconds kProblemStepFailureWait{60};

AgreedFailure agree_on_failure_within(Communicator& comm, const LocalFailure& local, std::string_view default_text,
                                      std::chrono::milliseconds failure_wait, std::string_view step_name);

}  // namespace tarnwick::ego
