/*
 * Tests the failure agreement on a fake three-rank world. Each rank plays a scripted step
 * (succeed, raise with a text, or meet a non-finite value) and then calls agree_on_failure or its
 * bounded form. The tests check the agreed flag, rank 0's message and the exact collective calls
 * each rank logs. Another test makes one rank late or stalled, to show that only a rank that
 * failed aborts after its wait. Two more cover LocalFailure keeping its first text and letting
 * unlisted kinds and stop requests through.
 */
#include "tarnwick/base/ego/evaluation/agreement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/fake_world.h"

namespace tarnwick::ego {
namespace {

using testing::FakeWorld;
using namespace std::chrono_literals;

// What one rank does in the step: nothing, raise an error with a text, or
// meet a value that is not finite.
struct RankStep {
  enum { succeed, raise, non_finite } kind = succeed;
  std::string text;
};

TEST(FailureAgreement, RankZeroLearnsTheFirstNonEmptyTextInRankOrder) {
  struct Case {
    std::string what;
    std::vector<RankStep> steps;
    bool failed;
    std::string message;
  };
  const RankStep ok;
  auto raise = [](std::string text) { return RankStep{RankStep::raise, std::move(text)}; };
  // A non-finite step sets the flag with no text. In "non-finite on rank 0, error on rank 2" the
  // gathered texts are "", "", "T", so rank 0 still picks "T".
  const RankStep non_finite{RankStep::non_finite, ""};
  const std::vector<Case> cases{
      {"no rank fails", {ok, ok, ok}, false, ""},
      {"only rank 1 fails", {ok, raise("T"), ok}, true, "T"},
      {"lowest rank with a text wins", {ok, raise("one"), raise("two")}, true, "one"},
      {"empty texts skipped", {raise(""), ok, raise("two")}, true, "two"},
      {"only empty texts: the default", {ok, raise(""), ok}, true, "step failed"},
      {"non-finite on rank 0, error on rank 2", {non_finite, ok, raise("T")}, true, "T"},
      {"non-finite alone: the default", {ok, ok, non_finite}, true, "step failed"},
  };
  // The bounded agreement reaches the same result whenever every rank joins it.
  for (const bool bounded : {false, true})
    for (const Case& c : cases) {
      FakeWorld world(3);
      std::vector<AgreedFailure> agreed(3);
      const auto errors = world.run([&](Communicator& comm) {
        LocalFailure local;
        const RankStep& step = c.steps[comm.rank()];
        local.attempt<ValueError>([&] {
          if (step.kind == RankStep::raise) throw ValueError(step.text);
        });
        // The flag is set after the step has completed, as a check of its results would set it.
        if (step.kind == RankStep::non_finite) local.mark_failed();
        agreed[comm.rank()] = bounded ? agree_on_failure_within(comm, local, "step failed", 5s, "the step")
                                      : agree_on_failure(comm, local, "step failed");
      });
      const std::string what = c.what + (bounded ? " (bounded)" : "");
      for (int rank = 0; rank < 3; ++rank) {
        EXPECT_FALSE(errors[rank]) << what;
        EXPECT_EQ(agreed[rank].failed, c.failed) << what << ", rank " << rank;
        // Each rank makes exactly two calls, failed or not: the reduction, then the gather. The
        // bounded form's reduction is logged as iallreduce.
        EXPECT_EQ(world.calls()[rank].size(), 2u) << what;
        EXPECT_EQ(world.calls()[rank].at(0).kind, bounded ? "iallreduce" : "allreduce") << what;
        EXPECT_EQ(world.calls()[rank].at(1).kind, "gather") << what;
      }
      EXPECT_EQ(agreed[0].message, c.message) << what;
      // Only rank 0 receives the message; rank 1 stays empty even when the step failed.
      EXPECT_EQ(agreed[1].message, "") << what;
    }
}

// Ranks that failed wait for the others only so long, since those may be
// waiting inside the problem for them; ranks that did not fail wait as long
// as it takes.
TEST(FailureAgreement, BoundedWaitAbortsOnlyFromARankThatFailed) {
  struct Case {
    std::string what;
    std::vector<RankStep> steps;
    int late_rank;                 ///< joins only after several limits, or stalls inside the step
    bool stalls;                   ///< the late rank never leaves the step
    std::string abort_message;     ///< empty: no abort, nothing fails
  };
  const RankStep ok;
  // The 200 ms limit is printed in seconds with {:g}, giving "0.2 s". The text after the colon is
  // the failed rank's own error, or the default when its text is empty.
  const std::string wait = " and the other ranks did not reach the failure agreement within 0.2 s; "
                           "aborting all ranks so that none waits for ever: ";
  const std::vector<Case> cases{
      {"rank 1 fails while rank 0 stays in the step", {ok, {RankStep::raise, "T"}, ok}, 0, true,
       "EGO: rank 1 hit an error in the step" + wait + "T"},
      {"rank 0 fails without text while rank 2 stays in the step", {{RankStep::raise, ""}, ok, ok}, 2, true,
       "EGO: rank 0 hit an error in the step" + wait + "step failed"},
      {"no rank fails and rank 2 is slow", {ok, ok, ok}, 2, false, ""},
  };
  for (const Case& c : cases) {
    FakeWorld world(3);
    std::vector<std::optional<AgreedFailure>> agreed(3);
    const auto errors = world.run([&](Communicator& comm) {
      LocalFailure local;
      const RankStep& step = c.steps[comm.rank()];
      local.attempt<ValueError>([&] {
        if (step.kind == RankStep::raise) throw ValueError(step.text);
        // Only the late rank goes on to sleep 1 s, five times the 200 ms limit. In the third case
        // no rank failed, so no limit applies and the delay is harmless.
        if (comm.rank() != c.late_rank) return;
        if (c.stalls) world.stall(comm.rank());
        std::this_thread::sleep_for(1s);
      });
      agreed[comm.rank()] = agree_on_failure_within(comm, local, "step failed", 200ms, "the step");
    });
    EXPECT_EQ(world.aborted(), !c.abort_message.empty()) << c.what;
    EXPECT_EQ(world.abort_message(), c.abort_message) << c.what;
    for (int rank = 0; rank < 3; ++rank) {
      if (c.abort_message.empty()) {
        EXPECT_FALSE(errors[rank]) << c.what << ", rank " << rank;
        EXPECT_TRUE(agreed[rank] && !agreed[rank]->failed) << c.what << ", rank " << rank;
      } else {
        ASSERT_TRUE(errors[rank]) << c.what << ", rank " << rank;
        // After an abort every rank, including those that did not fail, ends with FakeAbort.
        EXPECT_THROW(std::rethrow_exception(errors[rank]), testing::FakeAbort) << c.what << ", rank " << rank;
      }
    }
  }
}

TEST(LocalFailure, KeepsTheFirstErrorAndLetsUnlistedKindsThrough) {
  LocalFailure local;
  EXPECT_TRUE(local.attempt<ValueError>([] {}));
  EXPECT_FALSE(local.failed());
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_FALSE((local.attempt<AnalysisError, FloatingPointError>([] { throw FloatingPointError("first"); })));
  EXPECT_FALSE((local.attempt<AnalysisError, FloatingPointError>([] { throw AnalysisError("second"); })));
  EXPECT_TRUE(local.failed());
  // The second error's text is dropped because record_error keeps only the first.
  EXPECT_EQ(local.text(), "first");
  // ValueError is not among the listed kinds, so it escapes attempt and the kept text is
  // unchanged.
  EXPECT_THROW(local.attempt<AnalysisError>([] { throw ValueError("not caught"); }), ValueError);
  EXPECT_EQ(local.text(), "first");  // A stop request passes even where every error is caught.
  EXPECT_THROW(local.attempt<std::exception>([] { throw HostInterrupt("KeyboardInterrupt", nullptr); }),
               HostInterrupt);
  EXPECT_EQ(local.text(), "first");
}

TEST(LocalFailure, AnErrorWithAnEmptyTextStillFails) {
  LocalFailure local;
  // The empty text is still held in first_error_, so failed() is true even though text() returns
  // "".
  local.attempt<std::exception>([] { throw RuntimeError(""); });
  EXPECT_TRUE(local.failed());
  EXPECT_EQ(local.text(), "");
}

}  // namespace
}  // namespace tarnwick::ego
