// EgoOptimizer::evaluate_collective on three ranks: the verdict every rank
// agrees on, the message rank 0 prints, the reads every rank makes and the
// analysis counter.

#include <gtest/gtest.h>

#include <limits>

#include "support/expect_error.h"
#include "support/optimizer_world.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;
using testing::OptimizerWorld;

// Three ranks let a case put a fault on rank 0 or on either of two other ranks, and choose between
// the texts of two non-root ranks.
constexpr int kRanks = 3;
// A Fault whose rank is -1 is installed on every rank, because install's filter accepts it
// whatever the rank.
constexpr int kEveryRank = -1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The separator rank 0 prints before each analysis: 72 dashes, as evaluate_collective writes it.
const std::string kRule(72, '-');
// The default message agreed on when a read marks failure with no error text, for example a
// non-finite value with no exception behind it.
const std::string kNotFinite = "  analysis rejected: objective or constraint value is not finite";

// x in [0, 10]^2;  f = x0 + 2 x1;  g = x0 x1 <= 4 (nonlinear);
// c = (x0 - x1, x0 + x1) <= 5 (linear, no affine model: never violated).
FakeProblem evaluation_problem() {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(10.0))};
  p.objs = {objective_meta("f")};
  p.cons = {constraint_meta("g", MetaField::of(-1e30), MetaField::of(4.0)),
            constraint_meta("c", MetaField::of(-1e30), MetaField::of(5.0), true)};
  // x starts at (1, 2); the response values are overwritten by every run_model.
  p.values = {{"x", array({1, 2})}, {"f", array({0.0})}, {"g", array({0.0})}, {"c", array({0, 0})}};
  // At x = (1, 2) this gives f = 1 + 4 = 5, g = 2 and c = (-1, 3), the values the valid verdict
  // expects.
  p.model = [](FakeProblem& q) {
    const Eigen::VectorXd& x = q.values.at("x").values;
    q.set_scalar("f", x(0) + 2 * x(1));
    q.set_scalar("g", x(0) * x(1));
    q.values["c"] = array({x(0) - x(1), x(0) + x(1)});
  };
  return p;
}

// A fault of one rank (or of every rank) in one analysis.
struct Fault {
  // analysis_error and floating_point_error throw before the base model runs; read_error throws
  // from get_val; response overwrites a value after the base model has written it.
  enum Kind { analysis_error, floating_point_error, read_error, response } kind;
  int rank;
  std::string text;   ///< the error's text
  std::string name;   ///< the response read or overwritten
  NdArray value = {}; ///< response: what the model leaves for name
};

Fault run_fails(int rank, std::string text) { return {Fault::analysis_error, rank, std::move(text), ""}; }
Fault read_fails(int rank, std::string name, std::string text) {
  return {Fault::read_error, rank, std::move(text), std::move(name)};
}
// Only a response fault uses value, and it replaces whatever the model computed for name on that
// rank.
Fault response(int rank, std::string name, NdArray value) { return {Fault::response, rank, "", std::move(name), value}; }

// Installs this rank's faults in its problem, after the construction.
void install(const std::vector<Fault>& faults, int rank, FakeProblem& problem) {
  // A fault belongs to this rank when it names this rank or names every rank.
  auto mine = [rank](const Fault& f) { return f.rank == rank || f.rank == kEveryRank; };
  // The base model is captured by value, so it stays callable after problem.model is reassigned.
  // faults is copied so the lambda owns its own list.
  problem.model = [faults, mine, base = problem.model](FakeProblem& q) {
    for (const Fault& f : faults) {
      if (!mine(f)) continue;
      // The first run fault ends the model call before base runs, so no responses are written on
      // this rank.
      if (f.kind == Fault::analysis_error) throw AnalysisError(f.text);
      if (f.kind == Fault::floating_point_error) throw FloatingPointError(f.text);
    }
    base(q);
    // Response faults are applied after base so that they override the computed value.
    for (const Fault& f : faults)
      if (mine(f) && f.kind == Fault::response) q.values[f.name] = f.value;
  };
  // The hook sees every problem operation. Only a get_val of the named response throws, and it
  // throws a ValueError, a kind that read_responses catches as a failed reading.
  problem.hook = [faults, mine](const std::string& operation, const std::string& name) {
    for (const Fault& f : faults)
      if (mine(f) && f.kind == Fault::read_error && operation == "get_val" && name == f.name) throw ValueError(f.text);
  };
}

// Each case builds a fresh world, so the analysis counter starts at 0 and the logs and console
// hold only that case's analysis.
TEST(CollectiveEvaluation, EveryRankAgreesOnTheVerdictAndRankZeroPrintsIt) {
  struct Case {
    std::string what;
    std::vector<Fault> faults;
    std::vector<std::string> verdict;  ///< rank 0's lines after the design line
  };
  // At (1, 2), g = 2 is within 4 and both entries of c are within 5, so the design is feasible.
  // Arrays print in numpy style.
  const std::vector<std::string> valid{"  objective f = 5", "  constraint g = [2.]", "  constraint c = [-1.  3.]",
                                       "  feasible = True"};
  // The cases show the agreed text: when several ranks fail, the lowest rank with a non-empty text
  // wins, and when every text is empty the default is used. A 1 by 1 objective passes because only
  // the entry count is checked.
  const std::vector<Case> cases{
      {"no fault", {}, valid},
      {"the run fails on rank 1 only", {run_fails(1, "solver diverged")}, {"  analysis failed: solver diverged"}},
      {"the run fails on rank 0 only", {run_fails(0, "mesh invalid")}, {"  analysis failed: mesh invalid"}},
      {"ranks 2 and 1 fail: the lower rank's text", {run_fails(2, "two"), run_fails(1, "one")},
       {"  analysis failed: one"}},
      {"rank 0 fails without a text, rank 2 with one", {run_fails(0, ""), run_fails(2, "two")},
       {"  analysis failed: two"}},
      {"the only failure has an empty text", {run_fails(1, "")}, {"  analysis failed: unknown failure"}},
      {"a floating-point error", {{Fault::floating_point_error, 2, "overflow encountered", ""}},
       {"  analysis failed: overflow encountered"}},
      {"a NaN objective on rank 1", {response(1, "f", array({kNaN}))}, {kNotFinite}},
      {"one infinite constraint entry on rank 2", {response(2, "c", array({1, kInf}))}, {kNotFinite}},
      {"a read error on rank 2, a non-finite objective on rank 1",
       {read_fails(2, "g", "cannot read g"), response(1, "f", array({kInf}))}, {"  analysis rejected: cannot read g"}},
      {"rank 0 reads well, rank 1 cannot read the objective", {read_fails(1, "f", "bad objective")},
       {"  analysis rejected: bad objective"}},
      {"an objective of two entries", {response(kEveryRank, "f", array({5, 5}))},
       {"  analysis rejected: EGO requires a scalar objective."}},
      {"an objective without entries", {response(kEveryRank, "f", array({0}, {}))},
       {"  analysis rejected: EGO requires a scalar objective."}},
      {"a 1 by 1 objective is a scalar", {response(kEveryRank, "f", array({1, 1}, {5}))}, valid},
  };
  // A failed run stops every rank before any read.
  const std::vector<std::string> run_only{"set_val x", "run_model"};
  // The objective is read first, then each constraint in declaration order. A rank whose read
  // failed still makes all of these reads.
  const std::vector<std::string> run_and_read{"set_val x", "run_model", "get_val f", "get_val g", "get_val c"};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [](int) { return evaluation_problem(); });
    std::vector<std::optional<Evaluation>> results(kRanks);
    const auto escaped = world.run([&](EgoOptimizer& optimizer) {
      const int rank = optimizer.comm.rank();
      // Faults are installed and the log cleared after construction, so only this analysis's
      // operations are compared.
      install(c.faults, rank, world.problem(rank));
      world.problem(rank).log.clear();
      results[rank] = optimizer.evaluate_collective(Eigen::Vector2d(1, 2), "EGO iteration 3/20", "");
    });

    // A run failure is recognised by the first verdict line. It means the reading step never
    // happens.
    const bool failed = c.verdict.front().starts_with("  analysis failed");
    // Only a fully valid case gives rank 0 an evaluation; the other ranks always get none.
    const bool is_valid = c.verdict == valid;
    // Rank 0 always prints the rule, the label with the analysis number and the design before its
    // verdict.
    std::vector<std::string> rank0{"EGO:INFO " + kRule, "EGO:INFO EGO iteration 3/20: analysis 1",
                                   "EGO:INFO   design = [1. 2.]"};
    for (const std::string& line : c.verdict) rank0.push_back("EGO:INFO " + line);
    EXPECT_EQ(world.console(0).lines, rank0);
    for (int rank = 0; rank < kRanks; ++rank) {
      SCOPED_TRACE("rank " + std::to_string(rank));
      EXPECT_FALSE(escaped[rank]);
      EXPECT_EQ(results[rank].has_value(), is_valid && rank == 0);
      // The counter advances on rank 0 only, for failed and rejected analyses as well as valid
      // ones.
      EXPECT_EQ(world.optimizer(rank).evaluation_count, rank == 0 ? 1 : 0);
      // A rank whose read failed still made the other reads: they are collective.
      EXPECT_EQ(world.problem(rank).log, failed ? run_only : run_and_read);
      const std::vector<std::string> one_exchange{"allreduce", "gather"};
      const std::vector<std::string> two_exchanges{"allreduce", "gather", "allreduce", "gather"};
      // Each agreement costs one allreduce and one gather. A failed run makes only the first
      // agreement; otherwise the reading agreement adds a second.
      EXPECT_EQ(world.call_kinds(rank), failed ? one_exchange : two_exchanges);
      if (rank > 0) {
        // Ranks other than 0 print nothing, whatever the outcome.
        EXPECT_TRUE(world.console(rank).lines.empty());
      }
    }
    if (is_valid && results[0]) {
      EXPECT_EQ(results[0]->objective, 5.0);
      ASSERT_EQ(results[0]->constraint_values.size(), 2u);
      EXPECT_EQ(results[0]->constraint_values[0].first, "g");
      // The second constraint is c, with (1 - 2, 1 + 2) = (-1, 3).
      EXPECT_EQ(results[0]->constraint_values[1].second, Eigen::Vector2d(-1, 3));
    }
  }
}

// Designs pick the outcome: x0 > 8 fails the run, x0 > 6 gives a NaN g.
TEST(CollectiveEvaluation, NumbersAnalysesInCallOrderWithoutFlushing) {
  OptimizerWorld world(kRanks, [](int) {
    FakeProblem p = evaluation_problem();
    // A = (9, 1) fails the run; B = (7, 1) leaves a NaN g and is rejected; C = (1.5, 2) gives f =
    // 5.5, g = 3, feasible; D = (3, 2) gives f = 7, g = 6 > 4, infeasible.
    p.model = [base = p.model](FakeProblem& q) {
      const double x0 = q.values.at("x").values(0);
      if (x0 > 8) throw AnalysisError("diverged");
      base(q);
      if (x0 > 6) q.set_scalar("g", kNaN);
    };
    return p;
  });
  std::vector<std::vector<bool>> present(kRanks);
  const auto escaped = world.run([&](EgoOptimizer& optimizer) {
    // The analysis number comes from the counter, so failed and rejected analyses still use up
    // numbers 1 and 2.
    for (const auto& [x, label] : {std::pair{Eigen::Vector2d(9, 1), "A"}, {Eigen::Vector2d(7, 1), "B"},
                                   {Eigen::Vector2d(1.5, 2), "C"}, {Eigen::Vector2d(3, 2), "D"}})
      present[optimizer.comm.rank()].push_back(optimizer.evaluate_collective(x, label, "").has_value());
  });
  for (const auto& error : escaped) EXPECT_FALSE(error);

  std::vector<std::string> expected;
  // A "-" entry stands for the rule line.
  for (const char* line : {"-", "A: analysis 1", "  design = [9. 1.]", "  analysis failed: diverged",
                           "-", "B: analysis 2", "  design = [7. 1.]",
                           "  analysis rejected: objective or constraint value is not finite",
                           "-", "C: analysis 3", "  design = [1.5 2. ]", "  objective f = 5.5",
                           "  constraint g = [3.]", "  constraint c = [-0.5  3.5]", "  feasible = True",
                           "-", "D: analysis 4", "  design = [3. 2.]", "  objective f = 7",
                           "  constraint g = [6.]", "  constraint c = [1. 5.]", "  feasible = False"})
    expected.push_back("EGO:INFO " + (std::string(line) == "-" ? kRule : std::string(line)));
  EXPECT_EQ(world.console(0).lines, expected);
  // None of rank 0's lines is flushed.
  EXPECT_EQ(world.console(0).flushed, std::vector<bool>(expected.size(), false));
  // All four analyses are counted, including the failed and the rejected one.
  EXPECT_EQ(world.optimizer(0).evaluation_count, 4);
  // Only C and D return an evaluation, and only on rank 0.
  EXPECT_EQ(present[0], (std::vector<bool>{false, false, true, true}));
  for (int rank = 1; rank < kRanks; ++rank) {
    EXPECT_EQ(world.optimizer(rank).evaluation_count, 0);
    EXPECT_EQ(present[rank], std::vector<bool>(4, false));
  }
}

// Errors of kinds that do not mean a failed analysis cannot be agreed on.
// With several ranks they end the world instead of leaving ranks waiting;
// alone they reach the caller before any verdict. The abort line ends with
// the error as a traceback's last line shows it.
TEST(CollectiveEvaluation, OtherErrorsAbortSeveralRanksAndReachASingleRanksCaller) {
  struct Case {
    std::string what;
    // Replaces rank 1's model or read hook with one that throws a kind which evaluate_collective
    // does not treat as a failed analysis.
    std::function<void(FakeProblem&)> break_rank_1;
    std::string text;
    // This is the error kind as the abort line names it, with any "__main__." prefix removed by
    // error_summary.
    std::string kind;  ///< in the abort line
  };
  const std::vector<Case> cases{
      {"the run raises a runtime error",
       [](FakeProblem& p) { p.model = [](FakeProblem&) { throw RuntimeError("licence server down"); }; },
       "licence server down", "RuntimeError"},
      {"a read raises a key error",
       [](FakeProblem& p) {
         p.hook = [](const std::string& operation, const std::string& name) {
           if (operation == "get_val" && name == "g") throw KeyError("'g'");
         };
       },
       "'g'", "KeyError"},
      {"the model raises a Python error of the problem's own",
       [](FakeProblem& p) {
         p.model = [](FakeProblem&) {
           ForeignError error("'c' <class Plain>: Error calling compute(), no licence");
           // This host kind is what error_summary reports, shortened to "LicenceError".
           error.set_host_kind("__main__.LicenceError");
           throw error;
         };
       },
       "'c' <class Plain>: Error calling compute(), no licence", "LicenceError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [](int) { return evaluation_problem(); });
    const auto escaped = world.run([&](EgoOptimizer& optimizer) {
      // Only rank 1 is broken; the other ranks go on into the agreement and would wait there for
      // rank 1.
      if (optimizer.comm.rank() == 1) c.break_rank_1(world.problem(1));
      optimizer.evaluate_collective(Eigen::Vector2d(1, 2), "baseline", "");
      // A following collective step, where any rank left running would wait for ever if the job
      // were not aborted.
      optimizer.decisions.broadcast<bool>([] { return true; });  // the caller's next step
    });
    // The abort line carries the broken rank, the step name and the error as "<kind>: <text>".
    EXPECT_TRUE(world.world().aborted());
    EXPECT_EQ(world.world().abort_message(),
              "EGO: rank 1 hit an error in an analysis that the other ranks cannot learn of; aborting all ranks so "
              "that none waits for ever: " + c.kind + ": " + c.text);
    // Every rank leaves through the abort, including the ranks that were healthy.
    for (const auto& error : escaped) EXPECT_THROW(std::rethrow_exception(error), testing::FakeAbort);

    // With a single rank there is no one to wait, so the error reaches the caller instead of
    // aborting.
    OptimizerWorld alone(1, [](int) { return evaluation_problem(); });
    const auto escaped_alone = alone.run([&](EgoOptimizer& optimizer) {
      FakeProblem& problem = alone.problem(0);
      // A copy of the healthy model and hook, used to restore the problem afterwards.
      const FakeProblem healthy = problem;
      c.break_rank_1(problem);
      testing::expect_error<Error>([&] { optimizer.evaluate_collective(Eigen::Vector2d(1, 2), "baseline", ""); },
                                   c.text);
      // The counter advances only after an agreement, which the escaping error never reached.
      EXPECT_EQ(optimizer.evaluation_count, 0);
      problem.model = healthy.model;
      problem.hook = healthy.hook;
      // The restored problem then gives a full evaluation.
      EXPECT_TRUE(optimizer.evaluate_collective(Eigen::Vector2d(1, 2), "baseline", ""));
    });
    EXPECT_FALSE(escaped_alone[0]);
    const auto& lines = alone.console(0).lines;
    // The broken analysis prints its 3 header lines; the healthy one prints 3 header lines plus f,
    // g, c and feasible, 10 lines in all.
    ASSERT_EQ(lines.size(), 10u);  // no verdict line for the broken analysis
    EXPECT_EQ(lines[1], "EGO:INFO baseline: analysis 1");
    // Index 4 is the second analysis's label line. It repeats number 1 because the broken analysis
    // did not count.
    EXPECT_EQ(lines[4], "EGO:INFO baseline: analysis 1");  // the number is not used up
  }
}

}  // namespace
}  // namespace tarnwick::ego
