// EgoOptimizer::run on three fake ranks, with the acquisition step's
// operations scripted: the order of the run, what every rank returns, and
// the errors every rank raises alike.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/run_world.h"
#include "tarnwick/base/ego/evaluation/folder_lock.h"

namespace tarnwick::ego {
namespace {

using testing::kRunRanks;
using testing::RankOutcome;
using testing::RunWorld;
using testing::Scenario;

constexpr int kRanks = kRunRanks;
const Eigen::Vector2d kOptimum(1.0, 2.0);

// Every rank ended with this same error.
void expect_everywhere(const std::vector<RankOutcome>& outcomes, const std::string& error) {
  for (int rank = 0; rank < kRanks; ++rank) {
    EXPECT_FALSE(outcomes[rank].result) << "rank " << rank;
    EXPECT_EQ(outcomes[rank].error, error) << "rank " << rank;
  }
}

TEST(Run, EveryRankReturnsTheVerifiedOptimumInTheSameBits) {
  const Scenario scenario;
  RunWorld run{scenario};
  for (int rank = 0; rank < kRanks; ++rank) {
    ASSERT_TRUE(run.outcomes[rank].result) << run.outcomes[rank].error;
    const RunResult& result = *run.outcomes[rank].result;
    EXPECT_EQ(result.x_opt, kOptimum);
    EXPECT_EQ(std::memcmp(&result.objective_opt, &run.outcomes[0].result->objective_opt, sizeof(double)), 0);
    if (rank > 0) {
      EXPECT_TRUE(run.world.console(rank).lines.empty()) << "rank " << rank << " printed";
    }
  }
  EXPECT_EQ(run.outcomes[0].result->objective_opt, 0.0);

  // The samples: baseline, DOE, the two infills; the verification is not recorded.
  const SampleHistory& samples = run.world.optimizer(0).samples;
  ASSERT_EQ(samples.x_data.size(), 1u + 3u + 2u);
  EXPECT_EQ(samples.x_data.front(), Eigen::Vector2d(3, 3));
  EXPECT_EQ(samples.x_data[4], kOptimum);
  EXPECT_EQ(run.history_sources(), (std::vector<std::string>{"baseline", "doe", "doe", "doe", "infill", "infill"}));
  EXPECT_EQ(run.world.optimizer(1).samples.x_data.size(), 0u);

  // The driver's own lines, in order, and which are flushed.
  const std::vector<std::string> lines = run.lines();
  auto position = [&](const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(start, 0) == 0) return static_cast<long>(i);
    ADD_FAILURE() << "missing line: " << start;
    return -1L;
  };
  const std::vector<std::string> order{
      "Constrained EGO optimization formulation",
      "  g: 1*x[0] +1*x[1] <= 5, value=6, bounds=[-inf:5] [linear]",
      "Outer EGO controls: ego_n_iters=2, ego_tol=0.001, low-EI confirmation=3 consecutive iterations with up "
      "to 2*n_multi_start cumulative starts",
      "DOE candidate 1/3: analysis 2",
      "Initial sampling complete: total initial-sampling time=",
      "Generating 2 conditional-transform EI start points...",
      "EGO iteration 1/2: analysis 5",
      "EGO iteration 1/2 complete: total iteration time=",
      "EGO iteration 2/2: analysis 6",
      "EGO iteration 2/2 complete: total iteration time=",
      "final verification: analysis 7",
      "EGO optimization finished",
      "  x[0] = 1",
      "Objective f = 0",
      "Final verification complete: total verification time=",
  };
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
  EXPECT_EQ(lines.back().rfind("Final verification complete: total verification time=", 0), 0u);
  const std::vector<std::string> flushed = run.lines(true);
  auto flushed_has = [&](const std::string& start) {
    for (const auto& line : flushed)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(flushed_has("Outer EGO controls"));
  EXPECT_FALSE(flushed_has("EGO optimization finished"));
  EXPECT_TRUE(flushed_has("Initial sampling complete"));
  EXPECT_TRUE(flushed_has("EGO iteration 2/2 complete"));
  EXPECT_TRUE(flushed_has("Final verification complete"));
}

TEST(Run, WithoutIterationsTheOptimumComesFromTheInitialSamples) {
  Scenario scenario;
  scenario.controls.ego_n_iters = 0;
  RunWorld run{scenario};
  ASSERT_TRUE(run.outcomes[0].result) << run.outcomes[0].error;
  const SampleHistory& samples = run.world.optimizer(0).samples;
  ASSERT_EQ(samples.x_data.size(), 4u);
  std::size_t best = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (samples.feasible_data[i] && samples.objective_data[i] < samples.objective_data[best]) best = i;
  for (const auto& outcome : run.outcomes) EXPECT_EQ(outcome.result->x_opt, samples.x_data[best]);
  EXPECT_FALSE(run.printed("Generating 2 conditional-transform"));
  EXPECT_FALSE(run.printed("EGO iteration"));
}

TEST(Run, ThreeConfirmedLowIterationsEndTheLoopBeforeTheAnalysis) {
  Scenario scenario;
  scenario.controls.ego_n_iters = 5;
  scenario.ei = 1e-6;
  scenario.designs = {Eigen::Vector2d(1.5, 2.0), Eigen::Vector2d(1.0, 2.5), kOptimum};
  RunWorld run{scenario};
  ASSERT_TRUE(run.outcomes[0].result) << run.outcomes[0].error;
  EXPECT_TRUE(run.printed("Confirmed low-EI iteration 3/3."));
  EXPECT_TRUE(run.printed("EGO converged after 3 consecutive confirmed low-EI iterations"));
  EXPECT_TRUE(run.printed("EGO iteration 2/5 complete"));
  EXPECT_FALSE(run.printed("EGO iteration 3/5"));  // neither its analysis nor a completion line
  EXPECT_EQ(run.world.optimizer(0).samples.x_data.size(), 1u + 3u + 2u);
  EXPECT_EQ(run.outcomes[2].result->x_opt, Eigen::Vector2d(1.5, 2.0));
  EXPECT_EQ(run.world.optimizer(0).consecutive_low_ei_iterations, 3);
}

TEST(Run, FailedInfillIsRecoveredByBacktrackingAndRecorded) {
  Scenario scenario;
  scenario.problem.fails = [](const Eigen::VectorXd& x) { return x(0) == 0.0 && x(1) == 0.0; };
  scenario.designs = {Eigen::Vector2d(0.0, 0.0), kOptimum};
  RunWorld run{scenario};
  ASSERT_TRUE(run.outcomes[0].result) << run.outcomes[0].error;
  EXPECT_TRUE(run.printed("Backtracking attempt 1/5 succeeded."));
  EXPECT_FALSE(run.printed("Failed CFD evaluation and backtracking recovery reset"));
  const SampleHistory& samples = run.world.optimizer(0).samples;
  EXPECT_EQ(samples.failed_x_data.size(), 1u);
  EXPECT_NE(samples.x_data[4], Eigen::Vector2d(0.0, 0.0));  // the backtracking design, recorded as "infill"
  EXPECT_EQ(run.history_sources().at(4), "infill failed");
  EXPECT_EQ(run.history_sources().at(5), "infill");
}

// The model's recorders name each analysis's cases after the history record
// it makes (a failed one too), the verification after itself; a second run
// goes on from the first one's records. Only rank 0 holds the ledger and
// names its cases.
TEST(Run, NamesEachAnalysisAfterItsHistoryRecord) {
  Scenario scenario;
  scenario.problem.fails = [](const Eigen::VectorXd& x) { return x == Eigen::Vector2d(0, 0); };
  scenario.designs = {Eigen::Vector2d(0, 0), kOptimum};  // the first infill fails, its backtracking succeeds
  scenario.prepare = [](EgoOptimizer& ego, testing::ScriptedAcquisition& acquisition) { ego.run(acquisition); };
  RunWorld run{scenario};
  for (const auto& outcome : run.outcomes) ASSERT_TRUE(outcome.result) << outcome.error;

  const std::vector<std::string> first{"sample_0_baseline", "sample_1_doe",    "sample_2_doe",
                                       "sample_3_doe",      "sample_4_infill", "sample_5_infill",
                                       "sample_6_infill"};
  // The second run analyses its baseline again and reuses the initial designs.
  const std::vector<std::string> second{"sample_7_baseline", "sample_8_infill", "sample_9_infill"};
  std::vector<std::string> expected = first;
  expected.push_back("final_verification");
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back("final_verification");
  EXPECT_EQ(run.world.problem(0).case_prefixes, expected);

  std::ifstream in(run.world.history_file());
  const nlohmann::json history = nlohmann::json::parse(in);
  std::vector<std::string> records;
  for (const auto& record : history.at("samples"))
    records.push_back(fmt::format("sample_{}_{}", record.at("sample_id").get<int>(),
                                  record.at("source").get<std::string>()));
  std::vector<std::string> recorded = first;
  recorded.insert(recorded.end(), second.begin(), second.end());
  EXPECT_EQ(records, recorded);
  EXPECT_EQ(run.history_sources().at(4), "infill failed");

  for (int rank = 1; rank < kRanks; ++rank)
    EXPECT_EQ(run.world.problem(rank).case_prefixes, std::vector<std::string>(expected.size(), ""));
}

TEST(Run, UnrecoveredInfillFailureResetsTheCounterAndGoesOn) {
  Scenario scenario;
  // The baseline and the DOE succeed; every other new design fails.
  scenario.problem.fails = [seen = std::make_shared<std::vector<Eigen::VectorXd>>()](const Eigen::VectorXd& x) {
    if (seen->size() < 4) {
      seen->push_back(x);
      return false;
    }
    return std::find(seen->begin(), seen->end(), x) == seen->end();
  };
  scenario.designs = {Eigen::Vector2d(0.5, 0.5)};
  RunWorld run{scenario};
  for (const auto& outcome : run.outcomes) ASSERT_TRUE(outcome.result) << outcome.error;
  int resets = 0;
  for (const auto& line : run.lines(true))
    resets += line == "Failed CFD evaluation and backtracking recovery reset the consecutive low-EI counter to zero.";
  EXPECT_EQ(resets, 2);  // printed although the counter was 0 already
  EXPECT_TRUE(run.printed("EGO iteration 2/2 complete"));
  EXPECT_EQ(run.world.optimizer(0).samples.x_data.size(), 4u);
}

// Low EI in every iteration; the second infill and all its backtracking
// designs fail. The failure breaks the streak, so three more confirmed
// iterations are needed: the run stops before the fifth analysis, not the third.
TEST(Run, UnrecoveredFailureDuringALowEiStreakRestartsTheCount) {
  Scenario scenario;
  scenario.controls.ego_n_iters = 6;
  scenario.ei = 1e-6;
  scenario.designs = {Eigen::Vector2d(1.5, 2.0), Eigen::Vector2d(0.5, 0.5), Eigen::Vector2d(1.0, 2.5),
                      Eigen::Vector2d(2.0, 1.5), Eigen::Vector2d(1.0, 1.5), kOptimum};
  // Analyses 1-4: the baseline and the DOE; 5: the first infill; 6-11: the
  // second infill and its five backtracking designs.
  scenario.problem.fails = [count = std::make_shared<int>(0)](const Eigen::VectorXd&) {
    ++*count;
    return *count >= 6 && *count <= 11;
  };
  RunWorld run{scenario};
  for (const auto& outcome : run.outcomes) ASSERT_TRUE(outcome.result) << outcome.error;
  std::vector<std::string> counter_lines;
  for (const auto& line : run.lines())
    if (line.rfind("Confirmed low-EI", 0) == 0 || line.rfind("Failed CFD evaluation", 0) == 0 ||
        line.rfind("EGO converged", 0) == 0)
      counter_lines.push_back(line.substr(0, 28));
  EXPECT_EQ(counter_lines, (std::vector<std::string>{
                               "Confirmed low-EI iteration 1",
                               "Confirmed low-EI iteration 2",
                               "Failed CFD evaluation and ba",
                               "Confirmed low-EI iteration 1",
                               "Confirmed low-EI iteration 2",
                               "Confirmed low-EI iteration 3",
                               "EGO converged after 3 consec",
                           }));
  EXPECT_TRUE(run.printed("EGO iteration 4/6 complete"));
  EXPECT_FALSE(run.printed("EGO iteration 5/6"));
  EXPECT_EQ(run.history_sources(),
            (std::vector<std::string>{"baseline", "doe", "doe", "doe", "infill", "infill failed", "infill failed",
                                      "infill failed", "infill failed", "infill failed", "infill failed", "infill",
                                      "infill"}));
}

// The model's objective drifts with every analysis: the run returns what the
// verification analysis gave, not the value recorded for the chosen sample.
TEST(Run, ReturnsTheObjectiveOfTheVerificationAnalysis) {
  Scenario scenario;
  scenario.prepare = [](EgoOptimizer& ego, testing::ScriptedAcquisition&) {
    auto& problem = static_cast<testing::FakeProblem&>(ego.problem);
    problem.model = [model = problem.model, count = 0](testing::FakeProblem& q) mutable {
      model(q);
      q.set_scalar("f", q.scalar("f") + 1e-3 * ++count);
    };
  };
  RunWorld run{scenario};
  // The optimum (1, 2) was the fifth analysis; the verification is the seventh.
  EXPECT_EQ(run.world.optimizer(0).samples.objective_data.at(4), 5e-3);
  for (int rank = 0; rank < kRanks; ++rank) {
    ASSERT_TRUE(run.outcomes[rank].result) << run.outcomes[rank].error;
    EXPECT_EQ(run.outcomes[rank].result->x_opt, kOptimum);
    EXPECT_EQ(run.outcomes[rank].result->objective_opt, 7e-3);
  }
  EXPECT_TRUE(run.printed("Objective f = 0.007"));
}

// What rank 0 says of the start design and of a linear constraint that is
// not linear, against what it records; the other ranks say nothing.
TEST(Run, VerdictsAndWarningsOfMisleadingStartsAndDeclarations) {
  struct Case {
    std::string name;
    Eigen::Vector2d start;
    bool g_nonlinear;  // g = x0 * x1, still declared linear with gradient (1, 1)
    std::vector<std::string> warnings;  // starts of rank 0's warning lines
    bool baseline_feasible;
  };
  const std::string departure = "WARNING: Constraint 'g' is declared linear, but its analysed value departs";
  const std::vector<Case> cases{
      {"start breaks g", {3, 3}, false, {}, false},  // g = 6 > 5
      {"start inside", {1, 1}, false, {}, true},
      {"start outside the box", {-1, 2}, false, {"WARNING: The start design lies outside the design-variable "
                                                 "bounds: x[0] = -1 is below its lower bound 0."}, false},
      {"g not linear", {1, 1}, true, {departure}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.prepare = [&c](EgoOptimizer& ego, testing::ScriptedAcquisition&) {
      auto& problem = static_cast<testing::FakeProblem&>(ego.problem);
      problem.values["x"] = testing::array({c.start(0), c.start(1)});
      if (c.g_nonlinear)
        problem.model = [model = problem.model](testing::FakeProblem& q) {
          model(q);
          q.set_scalar("g", q.values.at("x").values(0) * q.values.at("x").values(1));
        };
    };
    RunWorld run{scenario};
    for (int rank = 0; rank < kRanks; ++rank) {
      ASSERT_TRUE(run.outcomes[rank].result) << run.outcomes[rank].error;
      EXPECT_TRUE(run.world.optimizer(0).is_within_design_bounds(run.outcomes[rank].result->x_opt));
      if (rank > 0) {
        EXPECT_TRUE(run.world.console(rank).lines.empty()) << "rank " << rank << " printed";
      }
    }
    const std::vector<std::string> lines = run.lines();
    std::vector<std::string> warnings;
    for (const auto& line : lines)
      if (line.rfind("WARNING:", 0) == 0) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u);
    // The baseline block's verdict is the one recorded, and every later
    // analysis's verdict too.
    std::vector<bool> verdicts;
    for (const auto& line : lines)
      if (line.rfind("  feasible = ", 0) == 0) verdicts.push_back(line == "  feasible = True");
    const SampleHistory& samples = run.world.optimizer(0).samples;
    ASSERT_EQ(verdicts.size(), samples.feasible_data.size() + 1);  // and the verification
    EXPECT_EQ(samples.feasible_data[0], c.baseline_feasible);
    for (std::size_t i = 0; i < samples.feasible_data.size(); ++i) EXPECT_EQ(verdicts[i], samples.feasible_data[i]);
  }
}

TEST(Run, ErrorsRaisedAlikeOnEveryRank) {
  struct Case {
    std::string name;
    std::function<void(Scenario&)> set;
    std::string error;
  };
  const std::vector<Case> cases{
      {"baseline analysis fails", [](Scenario& s) { s.problem.fails = [](const Eigen::VectorXd& x) { return x == Eigen::Vector2d(3, 3); }; },
       "RuntimeError: The baseline analysis failed."},
      {"no feasible sample", [](Scenario& s) { s.problem.h_lower = 10.0; },
       "RuntimeError: No feasible successful design was found."},
      {"verification fails",
       [](Scenario& s) {
         s.problem.fails = [count = std::make_shared<int>(0)](const Eigen::VectorXd& x) {
           return x == kOptimum && ++*count == 2;  // the infill succeeds, its verification fails
         };
       },
       "RuntimeError: The final optimized-design verification failed."},
      {"exhausted ladder", [](Scenario& s) { s.exhausted = true; },
       "RuntimeError: Unable to select EGO infill: No acceptable predicted-feasible infill was found after trying "
       "up to 16*n_multi_start=32 starts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    c.set(scenario);
    RunWorld run{scenario};
    expect_everywhere(run.outcomes, c.error);
    if (c.name == "baseline analysis fails") {
      EXPECT_TRUE(run.history_sources().empty());
    }
  }
}

// The folder is the run's from its start to its end: a second optimizer
// there ends its run on every rank before any analysis, and a run that ended
// either way leaves the folder free.
TEST(Run, OneOptimizerAtATimeInTheFolder) {
  FolderLock other;
  Scenario held;
  held.prepare = [&](EgoOptimizer& ego, auto&) {
    if (ego.comm.rank() == 0) other = claim_folder(ego.ledger.history_file).lock;
  };
  RunWorld refused{held};
  const std::string folder = std::filesystem::path(refused.world.history_file()).parent_path().string();
  expect_everywhere(refused.outcomes,
                    "RuntimeError: Another optimizer is working in the folder " + folder +
                        " and may still rewrite its history file there; a second one would drop its records. "
                        "Start this one in another folder or once that one has ended.");
  for (int rank = 0; rank < kRanks; ++rank)
    EXPECT_EQ(std::count(refused.world.problem(rank).log.begin(), refused.world.problem(rank).log.end(),
                         "run_model"),
              0);
  EXPECT_FALSE(std::filesystem::exists(refused.world.history_file()));

  // Where the file system offers no locks, one line says so and the run goes on.
  Scenario unlocked;
  unlocked.prepare = [](EgoOptimizer& ego, auto&) {
    ego.ledger.lock_call = [](int, int) {
      errno = ENOLCK;
      return -1;
    };
  };
  RunWorld without_locks{unlocked};
  EXPECT_EQ(without_locks.outcomes[0].error, "");
  const std::string said = "The file system of the folder " +
                           std::filesystem::path(without_locks.world.history_file()).parent_path().string() +
                           " offers no file locks (No locks available): nothing stops another optimizer there "
                           "from overwriting the history file during this run.";
  const auto lines = without_locks.lines(true);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
  EXPECT_EQ(without_locks.history_sources().size(), 1u + 3u + 2u);

  Scenario failing;
  failing.problem.fails = [](const Eigen::VectorXd& x) { return x == Eigen::Vector2d(3, 3); };
  for (const Scenario& scenario : {Scenario(), failing}) {
    RunWorld run{scenario};
    EXPECT_EQ(run.outcomes[0].error, scenario.problem.fails ? "RuntimeError: The baseline analysis failed." : "");
    EXPECT_TRUE(claim_folder(run.world.history_file()).lock.held());
  }
}

}  // namespace
}  // namespace tarnwick::ego
