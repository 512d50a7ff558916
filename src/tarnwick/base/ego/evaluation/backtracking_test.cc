// EgoOptimizer::evaluate_infill_with_backtracking on three ranks: the
// attempts, their labels and messages, the broadcasts, the failed designs
// recorded, and rank 0's errors reaching every rank.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/optimizer_world.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;
using testing::OptimizerWorld;

// Rank 2 is the only rank whose analysis fails and rank 0 the only one that decides, so three
// ranks keep those roles apart and leave rank 1 as a bystander that must still follow every
// broadcast.
constexpr int kRanks = 3;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The initial analysis header and each retry header are built from this label, e.g. "EGO iteration
// 3/20 backtracking 2/5: analysis 3".
const std::string kLabel = "EGO iteration 3/20";
const std::string kStart =
    "Infill CFD failed; starting up to 5 halfway backtracking attempts toward the closest successful sample.";
const std::string kNoAnchor =
    "Infill CFD failed; backtracking skipped because no successful linearly feasible sample is available.";
const std::string kAllFailed =
    "All 5 infill backtracking attempts failed; no sample was added to surrogate training.";

using Design = Eigen::Vector2d;
using Predicate = std::function<bool(const Eigen::VectorXd&)>;

// x in [0, 8]^2, f = x0 + x1. The analysis of a design for which `fails`
// holds raises on rank 2 only, so every outcome has to be agreed on.
FakeProblem backtracking_problem(int rank, const Predicate& fails) {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(8.0))};
  p.objs = {objective_meta("f")};
  p.values = {{"x", array({0, 0})}, {"f", array({0.0})}};
  p.model = [rank, fails](FakeProblem& q) {
    const Eigen::VectorXd& x = q.values.at("x").values;
    // fails may be empty (the scenario that succeeds at once passes {}), so it is tested before it
    // is called. Only rank 2 throws, so ranks 0 and 1 see a successful analysis unless the outcome
    // is agreed by broadcast.
    if (rank == 2 && fails && fails(x)) throw AnalysisError("diverged");
    q.set_scalar("f", x.sum());
  };
  return p;
}

// Builds rank 0's per-attempt messages, e.g. attempt(2, " failed.") gives "Backtracking attempt
// 2/5 failed.".
std::string attempt(int n, const std::string& rest) { return "Backtracking attempt " + std::to_string(n) + "/5" + rest; }

std::vector<std::string> headers_of(const testing::RecordingConsole& console) {
  std::vector<std::string> headers;
  for (const std::string& line : console.lines)
    if (line.find(": analysis ") != std::string::npos) headers.push_back(line.substr(9));
  return headers;
}

std::vector<std::string> messages_of(const testing::RecordingConsole& console) {
  std::vector<std::string> messages;
  for (const std::string& line : testing::flushed_lines(console)) messages.push_back(line.substr(9));
  return messages;
}

// Converts the fixed two-element designs to the dynamic vectors that the sample and failed-design
// lists hold.
std::vector<Eigen::VectorXd> vectors(const std::vector<Design>& designs) {
  return std::vector<Eigen::VectorXd>(designs.begin(), designs.end());
}

// One call of evaluate_infill_with_backtracking: rank 0's samples and failed designs before it,
// which designs fail on rank 2, an optional linear constraint model, the infill, and what every
// rank must see afterwards.
struct Scenario {
  std::string what;
  std::vector<Design> successes;  ///< rank 0's successful samples before the call
  std::vector<Design> failures;   ///< rank 0's failed designs before the call
  Predicate fails;
  std::optional<AffineModel> linear;
  Design infill;
  // expected
  Design result;
  bool evaluated;
  std::vector<std::string> messages;  ///< rank 0's flushed lines
  std::vector<std::string> headers;   ///< the analyses, in order
  std::vector<Design> recorded;       ///< designs recorded as failed, in order
  // Counted per rank: the initial-outcome and anchor broadcasts, then one known-point broadcast
  // per attempt plus one outcome broadcast per attempt that runs; e.g. all five failing gives 2 +
  // 5·2 = 12.
  int broadcasts;
};

const Predicate kAlways = [](const Eigen::VectorXd&) { return true; };
// Fails a design whose coordinates sum above total; since f = x0 + x1, beyond(12) fails the infill
// (8, 8) but not the midpoint (4, 4).
Predicate beyond(double total) { return [total](const Eigen::VectorXd& x) { return x.sum() > total; }; }

std::vector<Scenario> scenarios() {
  const Design infill(8, 8);
  const std::string start = kLabel + ": analysis 1";
  auto retry = [](int n, int analysis) {
    return kLabel + " backtracking " + std::to_string(n) + "/5: analysis " + std::to_string(analysis);
  };
  // Closest to the infill: (6, 7.5), beyond c = x1 - x0 <= 1 even with the
  // post-check allowance 0.01; then (5, 6.005), within it (but not within
  // cstr_tol's 0.001); then the origin.
  const AffineModel x1_minus_x0{Eigen::RowVector2d(-1, 1), Eigen::VectorXd::Zero(1),
                                Eigen::VectorXd::Constant(1, -kInf), Eigen::VectorXd::Ones(1)};
  // c = 6.005 - 5 = 1.005, above 1.001 but below the post-check bound 1.01, so this sample anchors
  // only because the post-check tolerance is the one applied.
  const Design anchor(5, 6.005);

  // In the tie, (8, 0) and (0, 8) lie equally far from (8, 8) and the strict comparison keeps the
  // earlier, so the midpoint is (8, 4), not (4, 8). In the skipped case (4, 4) and (1, 1) are
  // already failed designs, so attempts 1 and 3 run no analysis while attempt numbers still
  // advance; analysis numbers count only the analyses run, making attempt 2 analysis 2 and attempt
  // 4 analysis 3.
  std::vector<Scenario> all{
      {"the infill succeeds at once", {Design(0, 0)}, {}, {}, {}, infill, infill, true, {}, {start}, {}, 1},
      {"no successful sample", {}, {}, kAlways, {}, infill, infill, false, {kNoAnchor}, {start}, {infill}, 2},
      {"no linearly feasible sample", {Design(0, 2)}, {}, kAlways, x1_minus_x0, infill, infill, false,
       {kNoAnchor}, {start}, {infill}, 2},
      {"attempt 1 succeeds at the midpoint", {Design(0, 0)}, {}, beyond(12), {}, infill, Design(4, 4), true,
       {kStart, attempt(1, ": lambda=0.5."), attempt(1, " succeeded.")}, {start, retry(1, 2)}, {infill}, 4},
      {"a tie: the earlier sample anchors", {Design(8, 0), Design(0, 8)}, {}, beyond(15), {}, infill,
       Design(8, 4), true, {kStart, attempt(1, ": lambda=0.5."), attempt(1, " succeeded.")},
       {start, retry(1, 2)}, {infill}, 4},
      {"the closest linearly feasible sample within the post-check allowance anchors",
       {Design(0, 0), Design(6, 7.5), anchor}, {}, beyond(15), x1_minus_x0, infill,
       anchor + 0.5 * (infill - anchor), true, {kStart, attempt(1, ": lambda=0.5."), attempt(1, " succeeded.")},
       {start, retry(1, 2)}, {infill}, 4},
      {"all five attempts fail", {Design(0, 0)}, {}, kAlways, {}, infill, infill, false,
       {kStart, attempt(1, ": lambda=0.5."), attempt(1, " failed."), attempt(2, ": lambda=0.25."),
        attempt(2, " failed."), attempt(3, ": lambda=0.125."), attempt(3, " failed."),
        attempt(4, ": lambda=0.0625."), attempt(4, " failed."), attempt(5, ": lambda=0.03125."),
        attempt(5, " failed."), kAllFailed},
       {start, retry(1, 2), retry(2, 3), retry(3, 4), retry(4, 5), retry(5, 6)},
       {infill, Design(4, 4), Design(2, 2), Design(1, 1), Design(0.5, 0.5), Design(0.25, 0.25)}, 12},
      {"known attempts are skipped and keep their numbers", {Design(0, 0)}, {Design(4, 4), Design(1, 1)},
       beyond(1.5), {}, infill, Design(0.5, 0.5), true,
       {kStart, attempt(1, " skipped: lambda=0.5 was already evaluated."), attempt(2, ": lambda=0.25."),
        attempt(2, " failed."), attempt(3, " skipped: lambda=0.125 was already evaluated."),
        attempt(4, ": lambda=0.0625."), attempt(4, " succeeded.")},
       {start, retry(2, 2), retry(4, 3)}, {infill, Design(2, 2)}, 8},
      {"every attempt known", {Design(0, 0)},
       {Design(4, 4), Design(2, 2), Design(1, 1), Design(0.5, 0.5), Design(0.25, 0.25)}, kAlways, {}, infill,
       infill, false,
       {kStart, attempt(1, " skipped: lambda=0.5 was already evaluated."),
        attempt(2, " skipped: lambda=0.25 was already evaluated."),
        attempt(3, " skipped: lambda=0.125 was already evaluated."),
        attempt(4, " skipped: lambda=0.0625 was already evaluated."),
        attempt(5, " skipped: lambda=0.03125 was already evaluated."), kAllFailed},
       {start}, {infill}, 7},
  };
  return all;
}

TEST(Backtracking, EveryRankRunsTheSameAttemptsAndRankZeroRecordsEachFailure) {
  Controls controls;
  controls.ei_tol = 1e-3;  // post-check tolerance 1e-2, ten times cstr_tol
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.what);
    // A fresh world for each scenario, so the broadcast counts, consoles, logs and records checked
    // below belong to this scenario alone.
    OptimizerWorld world(kRanks, [&](int rank) { return backtracking_problem(rank, s.fails); }, controls);
    std::vector<std::optional<BacktrackingResult>> results(kRanks);
    const auto escaped = world.run([&](EgoOptimizer& optimizer) {
      optimizer.linear.affine = s.linear;
      // Only rank 0 holds samples and failed designs; the anchor and known-point answers reach the
      // other ranks by broadcast, so they need none.
      if (optimizer.is_root()) {
        optimizer.samples.x_data = vectors(s.successes);
        optimizer.samples.failed_x_data = vectors(s.failures);
      }
      results[optimizer.comm.rank()] = optimizer.evaluate_infill_with_backtracking(s.infill, kLabel);
    });

    for (int rank = 0; rank < kRanks; ++rank) {
      SCOPED_TRACE("rank " + std::to_string(rank));
      EXPECT_FALSE(escaped[rank]);
      ASSERT_TRUE(results[rank]);
      EXPECT_EQ(results[rank]->first, s.result);
      // Every rank agrees on the design, but only rank 0's result is expected to carry the
      // evaluation.
      EXPECT_EQ(results[rank]->second.has_value(), s.evaluated && rank == 0);
      EXPECT_EQ(world.broadcasts(rank), s.broadcasts);
      EXPECT_EQ(world.problem(rank).log, world.problem(0).log);  // the same analyses everywhere
      // Ranks other than 0 must print nothing: the messages and the analysis headers come from
      // rank 0 alone.
      if (rank > 0) {
        EXPECT_TRUE(world.console(rank).lines.empty());
      }
    }
    EXPECT_EQ(messages_of(world.console(0)), s.messages);
    EXPECT_EQ(headers_of(world.console(0)), s.headers);
    // Each header is one analysis, so the evaluation count equals the number of analyses, skipped
    // attempts excluded.
    EXPECT_EQ(world.optimizer(0).evaluation_count, static_cast<long long>(s.headers.size()));

    // Each failed analysis is one "failed" infill record; the memory keeps
    // the designs known before, then the new ones.
    const auto& records = world.optimizer(0).ledger.records;
    ASSERT_EQ(records.size(), s.recorded.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]["status"], "failed");
      EXPECT_EQ(records[i]["source"], "infill");
      EXPECT_EQ(records[i]["design_vector"], nlohmann::json({s.recorded[i](0), s.recorded[i](1)})) << i;
    }
    std::vector<Eigen::VectorXd> failed = vectors(s.failures);
    failed.insert(failed.end(), s.recorded.begin(), s.recorded.end());
    EXPECT_EQ(world.optimizer(0).samples.failed_x_data, failed);
    EXPECT_EQ(world.optimizer(0).samples.x_data, vectors(s.successes));  // the caller records a success
  }
}

// The history file breaks at one of the analyses, so that recording the
// failed design of that analysis fails on rank 0. The error reaches every
// rank at the next broadcast; the last attempt's error stays pending until
// the caller's next broadcast. No rank waits for ever.
TEST(Backtracking, AHistoryWriteFailingOnRankZeroIsRaisedOnEveryRank) {
  struct Case {
    std::string what;
    int breaking_analysis;
    int analyses, broadcasts;  ///< made before the error, the caller's broadcast included
    std::string last_message;  ///< rank 0's: a failure is recorded before it is announced
  };
  // For attempt 2, the analyses are the infill (1), attempt 1 (2) and attempt 2 (3); the
  // broadcasts are the initial outcome and anchor (2), two for attempt 1 (4) and two for attempt 2
  // (6), then attempt 3's known-point broadcast (7) raises the pending error. Attempt 5's error
  // waits for the caller's broadcast: 2 + 5·2 + 1 = 13.
  const std::vector<Case> cases{
      {"recording the infill", 1, 1, 2, ""},
      {"recording attempt 2", 3, 3, 7, attempt(2, ": lambda=0.25.")},
      {"recording attempt 5", 6, 6, 13, attempt(5, ": lambda=0.03125.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [](int rank) { return backtracking_problem(rank, kAlways); });
    // A path in a folder that does not exist, so writing the history there fails; the hook
    // switches to it only at the chosen analysis, so records before it are written normally.
    const std::string unwritable = world.history_file() + ".missing/ego_history.json";
    std::vector<std::string> errors(kRanks);
    const auto escaped = world.run([&](EgoOptimizer& optimizer) {
      const int rank = optimizer.comm.rank();
      int analyses = 0;
      if (rank == 0) {
        optimizer.samples.x_data = {Design(0, 0)};
        // The hook runs on rank 0 only and counts that rank's analyses in the local counter.
        world.problem(0).hook = [&](const std::string& operation, const std::string&) {
          if (operation == "run_model" && ++analyses == c.breaking_analysis)
            optimizer.ledger.history_file = unwritable;
        };
      }
      // Cleared before the call so that the run_model count checked below covers only this call's
      // analyses.
      world.problem(rank).log.clear();
      try {
        optimizer.evaluate_infill_with_backtracking(Design(8, 8), kLabel);
        // In the attempt-5 case no broadcast follows the failed record inside the call, so this is
        // the broadcast at which every rank raises.
        optimizer.decisions.broadcast<bool>([] { return true; });  // the caller's next step
      } catch (const OSError& error) {
        errors[rank] = error.message();
      }
    });
    // Rank 0's error names the missing folder of the history path; the loop below requires every
    // rank's message to equal it.
    EXPECT_NE(errors[0].find("ego_history.json.missing"), std::string::npos) << errors[0];
    const auto messages = messages_of(world.console(0));
    EXPECT_EQ(messages.empty() ? "" : messages.back(), c.last_message);
    for (int rank = 0; rank < kRanks; ++rank) {
      SCOPED_TRACE("rank " + std::to_string(rank));
      EXPECT_FALSE(escaped[rank]);
      EXPECT_EQ(errors[rank], errors[0]);
      // Analyses stop at the breaking one on every rank, so no rank goes on to an attempt that
      // rank 0 has stopped.
      EXPECT_EQ(std::count(world.problem(rank).log.begin(), world.problem(rank).log.end(), "run_model"),
                c.analyses);
      EXPECT_EQ(world.broadcasts(rank), c.broadcasts);
    }
    // The error travels in a broadcast and each rank raises it itself, so the world must not have
    // been aborted.
    EXPECT_FALSE(world.world().aborted());
  }
}

}  // namespace
}  // namespace tarnwick::ego
