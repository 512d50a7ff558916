#pragma once
// Reads of the problem that every rank makes in the same order (each get_val
// is collective) and that any one rank may fail on its own, as a distributed
// or parallel model can. A rank whose read fails makes its remaining reads
// all the same, so that no rank waits; then every rank calls agree(), and
// when a read failed on any rank, every rank raises that failure.
//
//   AgreedReads reads(problem);
//   for (const auto& meta : constraints) sizes.push_back(reads.get_val(meta.name).size());
//   reads.agree(decisions);  // raises on every rank, or returns on every rank
//   reads.check([&] { validate(sizes); });
//   reads.agree(decisions);
//
// The failure raised is the first in rank order that has a text (the first
// failure when none has one): rank 0 re-raises its own error unchanged when
// it is that failure, every other rank raises an error of the same kind
// with the same text. On one process the error thus propagates unchanged.

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "tarnwick/base/ego/evaluation/agreement.h"
#include "tarnwick/base/ego/evaluation/decision_channel.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

class AgreedReads {
 public:
  explicit AgreedReads(Problem& problem) : problem_(problem) {}

  // problem.get_val(name); once a read has failed on this rank, an empty
  // value for every read that fails (the read is made regardless).
  NdArray get_val(const std::string& name);

  // problem.final_setup(), made regardless and failing as a read does.
  void final_setup();

  // A step of this rank's own between reads (a check of what was read): its
  // failure is kept as a failed read's is, for the next agree(). Skipped
  // once a failure is kept.
  void check(const std::function<void()>& step);

  // Collective; every rank calls it after the same reads. Starts afresh.
  void agree(DecisionChannel& decisions);

  // agree() after reads that are themselves collective calls of the problem
  // (its final set-up): a rank that failed part-way may have left the others
  // inside the problem, so it waits at most failure_wait for them (see
  // agree_on_failure_within) and then aborts every rank naming step_name.
  void agree_within(DecisionChannel& decisions, std::chrono::milliseconds failure_wait, std::string_view step_name);

 private:
  void record(const std::exception& error);
  // Raises the agreed failure on every rank, if any.
  void settle(DecisionChannel& decisions, const std::function<AgreedFailure(const LocalFailure&)>& agreement);

  Problem& problem_;
  LocalFailure failure_;
  ErrorKind kind_ = ErrorKind::other;
  std::exception_ptr original_;
};

}  // namespace tarnwick::ego
