#include "tarnwick/base/ego/evaluation/agreement.h"

#include <gtest/gtest.h>

#include "support/fake_world.h"

namespace tarnwick::ego {
namespace {

using testing::FakeWorld;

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
  for (const Case& c : cases) {
    FakeWorld world(3);
    std::vector<AgreedFailure> agreed(3);
    const auto errors = world.run([&](Communicator& comm) {
      LocalFailure local;
      const RankStep& step = c.steps[comm.rank()];
      local.attempt<ValueError>([&] {
        if (step.kind == RankStep::raise) throw ValueError(step.text);
      });
      if (step.kind == RankStep::non_finite) local.mark_failed();
      agreed[comm.rank()] = agree_on_failure(comm, local, "step failed");
    });
    for (int rank = 0; rank < 3; ++rank) {
      EXPECT_FALSE(errors[rank]) << c.what;
      EXPECT_EQ(agreed[rank].failed, c.failed) << c.what << ", rank " << rank;
      EXPECT_EQ(world.calls()[rank].size(), 2u) << c.what;
      EXPECT_EQ(world.calls()[rank].at(0).kind, "allreduce") << c.what;
      EXPECT_EQ(world.calls()[rank].at(1).kind, "gather") << c.what;
    }
    EXPECT_EQ(agreed[0].message, c.message) << c.what;
    EXPECT_EQ(agreed[1].message, "") << c.what;
  }
}

TEST(LocalFailure, KeepsTheFirstErrorAndLetsUnlistedKindsThrough) {
  LocalFailure local;
  EXPECT_TRUE(local.attempt<ValueError>([] {}));
  EXPECT_FALSE(local.failed());
  EXPECT_FALSE((local.attempt<AnalysisError, FloatingPointError>([] { throw FloatingPointError("first"); })));
  EXPECT_FALSE((local.attempt<AnalysisError, FloatingPointError>([] { throw AnalysisError("second"); })));
  EXPECT_TRUE(local.failed());
  EXPECT_EQ(local.text(), "first");
  EXPECT_THROW(local.attempt<AnalysisError>([] { throw ValueError("not caught"); }), ValueError);
  EXPECT_EQ(local.text(), "first");  // A stop request passes even where every error is caught.
  EXPECT_THROW(local.attempt<std::exception>([] { throw HostInterrupt("KeyboardInterrupt", nullptr); }),
               HostInterrupt);
  EXPECT_EQ(local.text(), "first");
}

TEST(LocalFailure, AnErrorWithAnEmptyTextStillFails) {
  LocalFailure local;
  local.attempt<std::exception>([] { throw RuntimeError(""); });
  EXPECT_TRUE(local.failed());
  EXPECT_EQ(local.text(), "");
}

}  // namespace
}  // namespace tarnwick::ego
