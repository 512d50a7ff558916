// The initial DOE on three ranks: generation, reuse of a saved DOE, and
// every failure of rank 0's own work reaching every rank.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <typeinfo>

#include "support/optimizer_world.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;
using testing::OptimizerWorld;
using testing::SoloOptimizer;

// Every test runs this many ranks. Rank 0 decides, prints and records, while the others only
// analyse.
constexpr int kRanks = 3;
// Upper bound of the one-sided linear constraint x0 + x1 >= 3 used below.
constexpr double kInf = std::numeric_limits<double>::infinity();

// x in [0, 1]^2, f = x0 + x1, nonlinear g = x0 - x1 <= 0.5.
FakeProblem doe_problem() {
  FakeProblem p;
  // One design variable x with two entries, each bounded by 0 and 1.
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(1.0))};
  p.objs = {objective_meta("f")};
  // g is effectively bounded above only: its lower bound of -1e30 never binds.
  p.cons = {constraint_meta("g", MetaField::of(-1e30), MetaField::of(0.5))};
  // These values seed x, f and g before the first model run. Each run then sets f and g from the
  // current x.
  p.values = {{"x", array({0.5, 0.5})}, {"f", array({0})}, {"g", array({0})}};
  p.model = [](FakeProblem& q) {
    const Eigen::VectorXd x = q.values.at("x").values;
    q.set_scalar("f", x.sum());
    q.set_scalar("g", x(0) - x(1));
  };
  return p;
}

// Only n_doe is changed. With three candidates, the analysis lines are named 1/3 to 3/3.
Controls three_designs() {
  Controls controls;
  controls.n_doe = 3;
  return controls;
}

// Counts model runs from one rank's problem log, so analyses are counted rank by rank.
int analyses(const FakeProblem& problem) {
  return static_cast<int>(std::count(problem.log.begin(), problem.log.end(), "run_model"));
}

std::vector<std::string> messages(const testing::RecordingConsole& console) {
  std::vector<std::string> out;
  // Drops the leading "EGO:INFO " so that tests compare the message text alone.
  for (const std::string& line : console.lines) out.push_back(line.substr(std::string("EGO:INFO ").size()));
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every rank raised an error of the same kind with the same text; returns it.
std::string common_error(const std::vector<std::exception_ptr>& escaped) {
  // kind and text are taken from rank 0, and every later rank must match them. If rank 0 returned
  // normally, both stay empty and the other ranks are compared against empty strings.
  std::string kind, text;
  for (int rank = 0; rank < kRanks; ++rank) {
    // A rank that returned normally is reported as a failure, but the other ranks are still
    // checked.
    if (!escaped[rank]) {
      ADD_FAILURE() << "rank " << rank << " returned normally";
      continue;
    }
    try {
      std::rethrow_exception(escaped[rank]);
    } catch (const std::exception& error) {
      if (rank == 0) {
        // The category from classify_error is compared as its integer value converted to text.
        kind = std::to_string(static_cast<int>(classify_error(error)));
        text = error_text(error);
      } else {
        EXPECT_EQ(std::to_string(static_cast<int>(classify_error(error))), kind) << "rank " << rank;
        EXPECT_EQ(error_text(error), text) << "rank " << rank;
      }
    }
  }
  return text;
}

// Rank 0 must record every candidate, including one whose analysis fails on another rank. The DOE
// must also equal what a single-process optimizer samples with seed 100.
TEST(InitialDoe, GeneratesAnalysesAndRecordsEveryCandidate) {
  // The second candidate's analysis fails on rank 1.
  OptimizerWorld world(kRanks, [](int rank) {
    FakeProblem p = doe_problem();
    if (rank == 1)
      p.model = [base = p.model, runs = 0](FakeProblem& q) mutable {
        // Only the second call fails. Candidate 2 of 3 therefore comes back without an evaluation
        // and becomes a failed design on rank 0.
        if (++runs == 2) throw AnalysisError("mesh tangled");
        base(q);
      };
    return p;
  }, three_designs());
  const auto escaped = world.run([](EgoOptimizer& optimizer) { optimizer.build_initial_doe(); });
  for (const auto& error : escaped) EXPECT_FALSE(error);

  SoloOptimizer solo(doe_problem(), three_designs());
  // The same sampler is called directly with seed 100. It must give exactly the designs that the
  // collective run analysed.
  const Eigen::MatrixXd expected = solo.optimizer->constrained_lhs_sampling(3, 100, std::nullopt, "ese", false);
  const EgoOptimizer& root = world.optimizer(0);
  ASSERT_TRUE(root.doe_x);
  EXPECT_EQ(*root.doe_x, expected);
  // Candidate 2 failed, so x_data holds rows 0 and 2 and failed_x_data holds row 1. The ledger
  // still keeps all three records in candidate order, with the middle one marked failed.
  ASSERT_EQ(root.samples.x_data.size(), 2u);
  EXPECT_EQ(root.samples.x_data[0], expected.row(0).transpose());
  EXPECT_EQ(root.samples.x_data[1], expected.row(2).transpose());
  ASSERT_EQ(root.samples.failed_x_data.size(), 1u);
  EXPECT_EQ(root.samples.failed_x_data[0], expected.row(1).transpose());
  ASSERT_EQ(root.ledger.records.size(), 3u);
  EXPECT_EQ(root.ledger.records[1]["status"], "failed");

  const auto lines = messages(world.console(0));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "No DOE history JSON was found.");
  EXPECT_EQ(lines[1], "Generating 100-point conditional-LHS reference cloud for normalized spread metrics...");
  // Only the prefix of the spread line is checked, because its numbers depend on the sampled
  // cloud.
  EXPECT_EQ(lines[2].rfind("Conditional-LHS normalized spread: d_min=", 0), 0u);
  EXPECT_EQ(lines[3], "Created 3 conditionally transformed, linearly feasible DOE designs without rejection filtering.");
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(contains(lines, "DOE candidate " + std::to_string(k) + "/3: analysis " +
                                                               std::to_string(k)));
  EXPECT_EQ(lines.back(), "Initial DOE evaluations complete: 2/3 valid; 1 failed point(s) discarded.");
  // The final summary is printed with the flush flag that build_initial_doe passes as true.
  EXPECT_TRUE(world.console(0).flushed.back());
  // The other ranks print nothing and keep no DOE, reference cloud or history, yet each ran all
  // three analyses.
  for (int rank = 1; rank < kRanks; ++rank) {
    EXPECT_TRUE(world.console(rank).lines.empty());
    EXPECT_FALSE(world.optimizer(rank).doe_x);
    EXPECT_FALSE(world.optimizer(rank).conditional_lhs_reference_points);
    EXPECT_TRUE(world.optimizer(rank).samples.x_data.empty());
    EXPECT_EQ(analyses(world.problem(rank)), 3);
  }
}

// x0 + x1 >= 3 cannot hold in the unit box, so the interval LP fails for coordinate 0 of sample 1.
// The error travels in the payload, and no rank starts an analysis.
TEST(InitialDoe, ASamplingFailureRaisesOnEveryRankBeforeAnyAnalysis) {
  OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
  const auto escaped = world.run([](EgoOptimizer& optimizer) {
    // x0 + x1 >= 3 in the unit box.
    optimizer.linear.affine = AffineModel{Eigen::MatrixXd::Ones(1, 2), Eigen::VectorXd::Zero(1),
                                          Eigen::VectorXd::Constant(1, 3.0), Eigen::VectorXd::Constant(1, kInf)};
    optimizer.build_initial_doe();
  });
  EXPECT_EQ(common_error(escaped),
            "Unable to generate constrained DOE: Conditional LHS interval LP failed for sample 1, coordinate 0: "
            "minimum='primal infeasible', maximum='primal infeasible'.");
  for (int rank = 0; rank < kRanks; ++rank) EXPECT_EQ(analyses(world.problem(rank)), 0);
  // Only the validator's line is printed: generate_doe never reaches its success message, and
  // doe_x stays unset because the sampler threw before returning.
  EXPECT_EQ(messages(world.console(0)), std::vector<std::string>{"No DOE history JSON was found."});
  EXPECT_FALSE(world.optimizer(0).doe_x);
}

// x0 + x1 == 2 holds in the unit box only at (1, 1), so every draw repeats. The uniqueness error
// then gets the extra sentence that generate_doe appends.
TEST(InitialDoe, LinearConstraintsThatLeaveOneDesignAreNamedInTheError) {
  OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
  const auto escaped = world.run([](EgoOptimizer& optimizer) {
    // x0 + x1 == 2 in the unit box: (1, 1) alone.
    optimizer.linear.affine = AffineModel{Eigen::MatrixXd::Ones(1, 2), Eigen::VectorXd::Zero(1),
                                          Eigen::VectorXd::Constant(1, 2.0), Eigen::VectorXd::Constant(1, 2.0)};
    optimizer.build_initial_doe();
  });
  EXPECT_EQ(common_error(escaped),
            "Unable to generate constrained DOE: Unable to create a unique conditional LHS after 10 complete-design "
            "attempts. The linear constraints leave a single feasible design within the design-variable bounds.");
  for (int rank = 0; rank < kRanks; ++rank) EXPECT_EQ(analyses(world.problem(rank)), 0);
}

// Each case makes one piece of rank 0's work fail. Every rank must then raise the same error,
// after the same number of analyses.
TEST(InitialDoe, RankZerosOwnFailuresStopEveryRank) {
  struct Case {
    std::string what;
    std::string failing_line;  ///< rank 0's console fails on a line holding this ("" for none)
    bool history_unwritable;
    int analyses;              ///< analyses every rank ran before stopping
  };
  // The analysis counts show where each failure stops the run. A validator line that cannot be
  // printed stops it before any analysis. The line for candidate 2 is printed after its analysis,
  // so all ranks have run two. An unrecordable first candidate stops them after one, at the settle
  // that follows its record.
  const std::vector<Case> cases{
      {"the validator's line cannot be printed", "No DOE history JSON", false, 0},
      {"a candidate's analysis line cannot be printed", "DOE candidate 2/3", false, 2},
      {"the first candidate cannot be recorded", "", true, 1},
      {"the summary cannot be printed", "Initial DOE evaluations complete", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
    // The hook sees every line rank 0 prints and throws a broken pipe when the line contains
    // failing_line. An empty failing_line never throws.
    world.console(0).hook = [&](std::string_view text) {
      if (!c.failing_line.empty() && text.find(c.failing_line) != std::string_view::npos)
        throw OSError("[Errno 32] Broken pipe");
    };
    const auto escaped = world.run([&](EgoOptimizer& optimizer) {
      // A directory at the history file's path makes recording fail on rank 0 only. The other
      // ranks learn of it at the next broadcast.
      if (c.history_unwritable && optimizer.is_root()) std::filesystem::create_directory(world.history_file());
      optimizer.build_initial_doe();
    });
    const std::string text = common_error(escaped);
    // For the unwritable history, the text comes from the file system and is not checked here.
    // Only its agreement across ranks is checked.
    if (!c.failing_line.empty()) {
      EXPECT_EQ(text, "[Errno 32] Broken pipe");
    }
    for (int rank = 0; rank < kRanks; ++rank) EXPECT_EQ(analyses(world.problem(rank)), c.analyses);
  }
}

// A history file with the baseline and n_doe saved DOE samples.
std::string saved_history(const std::vector<std::vector<double>>& designs) {
  // Sample 0 is the baseline at (0.5, 0.5). Each design then follows as a successful doe sample,
  // with f and g computed as the model would and feasible always true.
  nlohmann::json samples = nlohmann::json::array();
  samples.push_back({{"sample_id", 0}, {"source", "baseline"}, {"status", "success"}, {"design_vector", {0.5, 0.5}},
                     {"design_variables", {{"x", {0.5, 0.5}}}}, {"objective", {{"f", 1.0}}}, {"constraints", {{"g", 0.0}}}, {"feasible", true}});
  for (const auto& x : designs)
    samples.push_back({{"sample_id", samples.size()}, {"source", "doe"}, {"status", "success"},
                       {"design_vector", x}, {"design_variables", {{"x", x}}}, {"objective", {{"f", x[0] + x[1]}}},
                       {"constraints", {{"g", x[0] - x[1]}}}, {"feasible", true}});
  // n_doe is the number of saved DOE designs, and active_design_dimension 2 matches doe_problem's
  // single two-entry variable.
  return nlohmann::json{{"n_doe", designs.size()}, {"active_design_dimension", 2}, {"samples", samples}}.dump(2);
}

// No rank may run an analysis, and the history file's bytes must stay identical. The feasibility
// of the third design must come from its constraint value, not from its saved flag.
TEST(InitialDoe, ReusesASavedDoeWithoutAnalysesOrWrites) {
  // The third saved design violates g: its saved "feasible" is ignored.
  const std::vector<std::vector<double>> designs{{0.1, 0.2}, {0.3, 0.9}, {0.9, 0.1}};
  OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
  const std::string bytes = saved_history(designs);
  testing::write_bytes(world.history_file(), bytes);
  const auto escaped = world.run([](EgoOptimizer& optimizer) { optimizer.build_initial_doe(); });
  for (const auto& error : escaped) EXPECT_FALSE(error);

  const EgoOptimizer& root = world.optimizer(0);
  EXPECT_EQ(messages(world.console(0)),
            (std::vector<std::string>{"Loaded 3 saved DOE samples from " + world.history_file() + ".",
                                      "Reused saved DOE samples without regenerating or re-evaluating the initial "
                                      "LHS."}));
  ASSERT_TRUE(root.doe_x);
  ASSERT_EQ(root.samples.x_data.size(), 3u);
  for (Eigen::Index i = 0; i < 3; ++i) {
    const Eigen::Vector2d x(designs[i][0], designs[i][1]);
    EXPECT_EQ(root.doe_x->row(i).transpose(), x);
    EXPECT_EQ(root.samples.x_data[i], x);
  }
  // feasible_data is derived anew: for (0.9, 0.1), g = 0.9 - 0.1 = 0.8, which exceeds the upper
  // bound 0.5.
  EXPECT_EQ(root.samples.feasible_data, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(root.samples.constraint_data[2], Eigen::VectorXd::Constant(1, 0.8));
  // Byte equality shows the replay rewrote nothing in the history file.
  EXPECT_EQ(testing::read_bytes(world.history_file()), bytes);
  for (int rank = 0; rank < kRanks; ++rank) EXPECT_EQ(analyses(world.problem(rank)), 0);
}

// Printing the replay's closing line fails on rank 0. The error must still reach all three ranks
// through the settle broadcast after the replay.
TEST(InitialDoe, AFailedReplayStopsEveryRank) {
  OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
  testing::write_bytes(world.history_file(), saved_history({{0.1, 0.2}, {0.3, 0.9}, {0.9, 0.1}}));
  world.console(0).hook = [](std::string_view text) {
    if (text.find("Reused saved DOE") != std::string_view::npos) throw OSError("[Errno 5] Input/output error");
  };
  const auto escaped = world.run([](EgoOptimizer& optimizer) { optimizer.build_initial_doe(); });
  EXPECT_EQ(common_error(escaped), "[Errno 5] Input/output error");
}

// The second saved design has x1 = 1.5, above the bound of 1, so the saved DOE is rejected. Three
// new designs are then sampled, and every rank analyses them.
TEST(InitialDoe, ASavedDoeOutsideTheCurrentBoxIsGeneratedAnew) {
  OptimizerWorld world(kRanks, [](int) { return doe_problem(); }, three_designs());
  testing::write_bytes(world.history_file(), saved_history({{0.1, 0.2}, {0.3, 1.5}, {0.9, 0.1}}));
  const auto escaped = world.run([](EgoOptimizer& optimizer) { optimizer.build_initial_doe(); });
  for (const auto& error : escaped) EXPECT_FALSE(error);
  const auto lines = messages(world.console(0));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Loaded 3 saved DOE samples from " + world.history_file() + ".");
  EXPECT_EQ(lines[1], "Saved DOE designs lie outside the current design bounds.");
  EXPECT_EQ(lines.back(), "Initial DOE evaluations complete: 3/3 valid; 0 failed point(s) discarded.");
  for (int rank = 0; rank < kRanks; ++rank) EXPECT_EQ(analyses(world.problem(rank)), 3);
}

}  // namespace
}  // namespace tarnwick::ego
