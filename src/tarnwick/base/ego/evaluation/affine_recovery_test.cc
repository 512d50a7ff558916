/*
 * Tests recover_linear_model on three fake ranks. Each rank builds the same hand-made model and a
 * fake problem already analysed at the reference design, and failures are injected by rank and
 * call through the problem's hook. The tests check that all ranks end alike, with the same error
 * or the same model, after the same problem calls and collective calls. Further tests cover ranks
 * stalling inside compute_totals while another fails, which must end in an abort, and a model
 * without linear constraints, which makes no call at all.
 */
#include "tarnwick/base/ego/evaluation/affine_recovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/fake_problem.h"
#include "support/fake_world.h"
#include "support/hand_built_model.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_entry;
using testing::FakeProblem;
using testing::FakeWorld;
using testing::hand_built_model;
using testing::unscaled_response_bounds;

constexpr int kRanks = 3;
const std::string kPrefix(kLinearConstraintsErrorPrefix);

// x has three entries, x[1] fixed; y is a scalar. Active design (x0, x2, y).
//   g      = x0 * x2                      nonlinear, g >= 0
//   c_eq   = x0 + 2 x2 - y                linear, equals 1
//   c_box  = (x0 - x1 + 3 y, 2 x2 + 1)    linear, <= 10
ProblemModel recovery_model() {
  return hand_built_model({design_entry("x", {3}, {1, 4, 2}, {true, false, true}), design_entry("y", {}, {0.5})},
                          {constraint_meta("g", MetaField::of(0.0), MetaField::of(1e30)),
                           constraint_meta("c_eq", MetaField::of(-1e30), MetaField::of(1e30), true, MetaField::of(1.0)),
                           constraint_meta("c_box", MetaField::of(-1e30), MetaField::of(10.0), true)},
                          {1, 1, 2});
}

std::unique_ptr<FakeProblem> analysed_problem() {
  auto problem = std::make_unique<FakeProblem>();
  problem->values["x"] = array({1, 4, 2});
  problem->values["y"] = NdArray::scalar(0.5);
  // When the problem runs, it recomputes g, c_eq and c_box from x and y, so the values read match
  // the formulas above.
  problem->model = [](FakeProblem& p) {
    const Eigen::VectorXd& x = p.values.at("x").values;
    const double y = p.scalar("y");
    p.set_scalar("g", x(0) * x(2));
    p.values["c_eq"] = array({x(0) + 2 * x(2) - y});
    p.values["c_box"] = array({x(0) - x(1) + 3 * y, 2 * x(2) + 1});
  };
  // One run gives the baseline values at x = (1, 4, 2), y = 0.5. Clearing the log afterwards
  // leaves only the calls the recovery makes, which expect_matched_calls compares.
  problem->run_model("");  // the baseline analysis
  problem->log.clear();
  return problem;
}

// The active entries (x0, x2, y) of the baseline design, as set in analysed_problem.
const Eigen::Vector3d kReference(1, 2, 0.5);

// A failure injected into one rank's problem: the call (operation and name)
// that throws, and the text it throws with.
struct Injected {
  int rank;
  std::string operation, name, text;
};

struct Scenario {
  std::string what;
  std::vector<Injected> failures;
  std::function<void(ProblemModel&, FakeProblem&)> setup;  ///< optional, every rank
  std::string expected_error;                               ///< empty: success
};

struct RankResult {
  LinearModel linear;
  std::string error;             ///< "RuntimeError: ..." / "ValueError: ..."
  std::vector<std::string> log;  ///< the problem calls the rank made
};

// Runs the recovery on every rank of world, each with its own model and problem. It collects, per
// rank, the stored linear model, the caught error tagged by its kind, and the problem calls made.
// An exception escaping a rank fails the test.
std::vector<RankResult> run_recovery(const Scenario& scenario, FakeWorld& world) {
  std::vector<RankResult> results(kRanks);
  const auto escaped = world.run([&](Communicator& comm) {
    const int rank = comm.rank();
    ProblemModel model = recovery_model();
    auto problem = analysed_problem();
    if (scenario.setup) scenario.setup(model, *problem);
    // The hook runs on each problem call; a matching injected failure throws there, on that rank
    // only.
    problem->hook = [&](const std::string& operation, const std::string& name) {
      for (const Injected& f : scenario.failures)
        if (f.rank == rank && f.operation == operation && f.name == name) throw std::runtime_error(f.text);
    };
    DecisionChannel decisions(comm);
    // The assembly from this rank's model with unscaled bounds; only rank 0's result is broadcast.
    auto assemble = [&](const Eigen::VectorXd& x, const Totals& totals, const ResponseValues& values) {
      return assemble_affine_model(model, x, totals, values, unscaled_response_bounds);
    };
    try {
      recover_linear_model(*problem, decisions, model, kReference, assemble, results[rank].linear);
    } catch (const RuntimeError& error) {
      results[rank].error = std::string("RuntimeError: ") + error.what();
    } catch (const ValueError& error) {
      results[rank].error = std::string("ValueError: ") + error.what();
    }
    results[rank].log = problem->log;
  });
  for (int rank = 0; rank < kRanks; ++rank) EXPECT_FALSE(escaped[rank]) << scenario.what << ": rank " << rank;
  return results;
}

// Every rank made the same problem calls and the same collective calls.
void expect_matched_calls(const Scenario& s, const FakeWorld& world, const std::vector<RankResult>& results) {
  // A rank that failed at compute_totals still reads both constraints, so every rank shows this
  // same list.
  const std::vector<std::string> problem_calls{"compute_totals", "get_val c_eq", "get_val c_box"};
  for (int rank = 0; rank < kRanks; ++rank) {
    EXPECT_EQ(results[rank].log, problem_calls) << s.what << ": rank " << rank;
    std::vector<std::string> kinds;
    for (const auto& call : world.calls()[rank]) kinds.push_back(call.kind);
    // iallreduce and gather make the failure agreement; bcast carries the model or the error.
    EXPECT_EQ(kinds, (std::vector<std::string>{"iallreduce", "gather", "bcast"})) << s.what << ": rank " << rank;
  }
}

TEST(AffineRecovery, EveryRankRaisesTheSameErrorWhenAnyRankFails) {
  // Rank 1's late error wins over rank 2's early one because the lowest rank is chosen, an empty
  // text becomes "unknown error", and rank 1's second error gives way to its first. Totals of two
  // elements where a 1 by 3 block is due fail in rank 0's assembly, and that failure reaches every
  // rank through the broadcast.
  const std::vector<Scenario> scenarios{
      {"derivatives fail on rank 1", {{1, "compute_totals", "", "no derivatives"}}, {}, "no derivatives"},
      {"a read fails on rank 1", {{1, "get_val", "c_eq", "unreadable c_eq"}}, {}, "unreadable c_eq"},
      {"ranks 1 and 2 fail: rank order, not time order",
       {{2, "compute_totals", "", "rank 2 early"}, {1, "get_val", "c_box", "rank 1 late"}}, {}, "rank 1 late"},
      {"only rank 0 fails", {{0, "get_val", "c_box", "rank 0 read"}}, {}, "rank 0 read"},
      {"an empty text", {{1, "get_val", "c_eq", ""}}, {}, "unknown error"},
      {"a rank keeps its first error",
       {{1, "compute_totals", "", "first"}, {1, "get_val", "c_box", "second"}}, {}, "first"},
      {"rank 0's assembly fails",
       {},
       [](ProblemModel&, FakeProblem& problem) {
         problem.totals = [](const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
           Totals totals;
           for (const auto& o : of)
             for (const auto& w : wrt) totals[{o, w}] = array({1, 2});  // too few elements
           return totals;
         };
       },
       "cannot reshape array of size 2 into shape (1,3)"},
  };
  for (const Scenario& s : scenarios) {
    FakeWorld world(kRanks);
    const auto results = run_recovery(s, world);
    for (int rank = 0; rank < kRanks; ++rank) {
      EXPECT_EQ(results[rank].error, "RuntimeError: " + kPrefix + s.expected_error) << s.what << ": rank " << rank;
      // A failure before the broadcast stores nothing, neither the model nor the reduction.
      EXPECT_FALSE(results[rank].linear.affine) << s.what << ": rank " << rank;
      EXPECT_FALSE(results[rank].linear.independent_indices) << s.what << ": rank " << rank;
    }
    expect_matched_calls(s, world, results);
  }
}

// OpenMDAO's compute_totals ends in a collective call of its own, so when it
// fails on one rank the others stay inside it. The failed rank then ends the
// job after its wait, with a message that names it and its error.
TEST(AffineRecovery, DerivativesThatFailWhileTheOthersStayInsideAbortEveryRank) {
  // Runs once with rank 0 failing and once with rank 1, while the other ranks stall inside
  // compute_totals as they would in a collective call.
  for (const int failing : {0, 1}) {
    FakeWorld world(kRanks);
    const auto escaped = world.run([&](Communicator& comm) {
      ProblemModel model = recovery_model();
      auto problem = analysed_problem();
      problem->hook = [&](const std::string& operation, const std::string&) {
        if (operation != "compute_totals") return;
        if (comm.rank() == failing) throw std::runtime_error("adjoint diverged");
        // Stalling keeps this rank from the agreement, so the failed rank's 100 ms wait runs out.
        world.stall(comm.rank());
      };
      DecisionChannel decisions(comm);
      LinearModel linear;
      // No assembler is passed, since the abort comes before any assembly.
      recover_linear_model(*problem, decisions, model, kReference, {}, linear, std::chrono::milliseconds(100));
    });
    // The 100 ms wait shows as 0.1 s, and the message names the failing rank and its error text.
    EXPECT_EQ(world.abort_message(),
              "EGO: rank " + std::to_string(failing) +
                  " hit an error in the total derivatives of the linear constraints and the other ranks did not "
                  "reach the failure agreement within 0.1 s; aborting all ranks so that none waits for ever: "
                  "adjoint diverged");
    for (int rank = 0; rank < kRanks; ++rank) {
      // Every rank, stalled or failed, leaves by the fake abort.
      ASSERT_TRUE(escaped[rank]) << "failing rank " << failing << ", rank " << rank;
      EXPECT_THROW(std::rethrow_exception(escaped[rank]), testing::FakeAbort)
          << "failing rank " << failing << ", rank " << rank;
    }
  }
}

TEST(AffineRecovery, EveryRankHoldsTheSameModelAndReduction) {
  const Scenario s{"success", {}, {}, ""};
  FakeWorld world(kRanks);
  const auto results = run_recovery(s, world);
  // The rows are c_eq, then c_box, over (x0, x2, y); the fixed x1 = 4 enters only the offsets.
  // c_box's first entry is 1 - 4 + 1.5 = -1.5 at the baseline while its terms give 2.5, so its
  // offset is -4; 2 * 2 + 1 = 5 against terms of 4 gives an offset of 1.
  Eigen::MatrixXd matrix(3, 3);
  matrix << 1, 2, -1,  //
      1, 0, 3,         // x[1]'s column is dropped
      0, 2, 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (int rank = 0; rank < kRanks; ++rank) {
    const LinearModel& linear = results[rank].linear;
    EXPECT_EQ(results[rank].error, "") << "rank " << rank;
    ASSERT_TRUE(linear.affine) << "rank " << rank;
    EXPECT_TRUE(linear.affine->matrix.isApprox(matrix)) << "rank " << rank;
    EXPECT_TRUE(linear.affine->offset.isApprox(Eigen::Vector3d(0, -4, 1))) << "rank " << rank;
    // c_eq's equality of 1 becomes both of its bounds; c_box has only its upper bound of 10.
    EXPECT_EQ(linear.affine->lower, Eigen::Vector3d(1, -inf, -inf)) << "rank " << rank;
    EXPECT_EQ(linear.affine->upper, Eigen::Vector3d(1, 10, 10)) << "rank " << rank;
    // c_eq, the only equality row, makes up the equality matrix.
    ASSERT_TRUE(linear.equality_matrix) << "rank " << rank;
    EXPECT_TRUE(linear.equality_matrix->isApprox(matrix.topRows(1))) << "rank " << rank;
    EXPECT_EQ(linear.dependent_indices, IndexList{1}) << "rank " << rank;  // x2: the largest coefficient
    EXPECT_EQ(linear.independent_indices, (IndexList{0, 2})) << "rank " << rank;
  }
  expect_matched_calls(s, world, results);
}

TEST(AffineRecovery, ReductionErrorsAriseAlikeAfterTheModelIsStored) {
  // Making c_box equal 0 gives three equality rows over three active variables, leaving none
  // independent. The error arises after the model is stored, so every rank holds the model and
  // raises ValueError.
  const Scenario s{"equalities fix every coordinate",
                   {},
                   [](ProblemModel& model, FakeProblem&) { model.constraints[2].equals = MetaField::of(0.0); },
                   ""};
  FakeWorld world(kRanks);
  const auto results = run_recovery(s, world);
  for (int rank = 0; rank < kRanks; ++rank) {
    EXPECT_EQ(results[rank].error, "ValueError: Linear equalities leave no independent design variables for LHS.")
        << "rank " << rank;
    EXPECT_TRUE(results[rank].linear.affine) << "rank " << rank;
  }
  expect_matched_calls(s, world, results);
}

TEST(AffineRecovery, WithoutLinearConstraintsNothingIsCalled) {
  FakeWorld world(2);
  world.run([&](Communicator& comm) {
    ProblemModel model = recovery_model();
    // Without linear constraints the recovery returns before any problem call or collective call,
    // leaving linear as it was.
    model.linear_constraints.clear();
    auto problem = analysed_problem();
    DecisionChannel decisions(comm);
    LinearModel linear;
    recover_linear_model(*problem, decisions, model, kReference, {}, linear);
    EXPECT_TRUE(problem->log.empty());
    EXPECT_FALSE(linear.affine);
  });
  // No rank made any collective call.
  for (const auto& calls : world.calls()) EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tarnwick::ego
