// Errors injected into every step of run on three fake ranks. Rank 0's own
// work (reports, console lines, records and history writes, the
// acquisition) ends with the same error on every rank; an error in a
// collective step on any one rank ends with that same error everywhere or
// with the communicator's abort; a stop request aborts. Never a hang.

#include <gtest/gtest.h>

#include "support/run_world.h"

namespace tarnwick::ego {
namespace {

using testing::FakeProblem;
using testing::kRunRanks;
using testing::RunWorld;
using testing::Scenario;

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

void expect_no_hang(const RunWorld& run) {
  for (const auto& outcome : run.outcomes) {
    EXPECT_FALSE(starts_with(outcome.error, "FakeHang")) << outcome.error;
    EXPECT_FALSE(starts_with(outcome.error, "FakeMismatch")) << outcome.error;
  }
}

// A console on rank 0 that fails when a message begins with `start`.
Scenario console_fails_at(const std::string& start, bool interrupt = false) {
  Scenario scenario;
  scenario.prepare = [start, interrupt](EgoOptimizer& ego, testing::ScriptedAcquisition&) {
    if (!ego.is_root()) return;
    auto& console = static_cast<testing::RecordingConsole&>(ego.console);
    console.hook = [start, interrupt](std::string_view text) {
      if (!starts_with(text, "EGO:INFO " + start)) return;
      if (interrupt) throw HostInterrupt("KeyboardInterrupt", nullptr);
      throw RuntimeError("console closed");
    };
  };
  return scenario;
}

TEST(RunFaults, RankZerosOwnWorkFailsAlikeOnEveryRank) {
  struct Case {
    std::string line;   ///< the message whose print fails
    std::string error;  ///< raised on every rank
  };
  const std::vector<Case> cases{
      {"Constrained EGO optimization formulation", "RuntimeError: console closed"},
      {"Outer EGO controls", "RuntimeError: console closed"},
      {"DOE candidate 2/3", "RuntimeError: console closed"},
      {"Initial sampling complete", "RuntimeError: console closed"},
      {"Generating 2 conditional-transform", "RuntimeError: Unable to select EGO infill: console closed"},
      {"Retained ", "RuntimeError: Unable to select EGO infill: console closed"},
      {"EGO iteration 1/2: analysis", "RuntimeError: console closed"},
      {"EGO iteration 1/2 complete", "RuntimeError: console closed"},
      {"EGO iteration 2/2 complete", "RuntimeError: console closed"},
      {"final verification: analysis", "RuntimeError: console closed"},
      {"EGO optimization finished", "RuntimeError: console closed"},
      {"Final verification complete", "RuntimeError: console closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunWorld run{console_fails_at(c.line)};
    expect_no_hang(run);
    for (int rank = 0; rank < kRunRanks; ++rank) EXPECT_EQ(run.outcomes[rank].error, c.error) << "rank " << rank;
  }
}

// The history file cannot be written from a given point on: the OSError,
// with its errno value and file name, reaches every rank.
TEST(RunFaults, HistoryWriteFailureRaisesTheSameOSErrorEverywhere) {
  const std::string missing = "/nonexistent-ego-dir/ego_history.json";
  struct Case {
    std::string when;
    std::function<void(EgoOptimizer&, testing::ScriptedAcquisition&)> prepare;
  };
  const std::vector<Case> cases{
      {"baseline record", [&](EgoOptimizer& ego, auto&) { ego.ledger.history_file = missing; }},
      {"infill record",
       [&](EgoOptimizer& ego, testing::ScriptedAcquisition& acquisition) {
         acquisition.on_train = [&ego, missing](long long) { ego.ledger.history_file = missing; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Scenario scenario;
    std::vector<std::optional<OSError>> seen(kRunRanks);
    scenario.prepare = c.prepare;
    RunWorld run{scenario};
    expect_no_hang(run);
    for (int rank = 0; rank < kRunRanks; ++rank)
      EXPECT_EQ(run.outcomes[rank].error, "OSError: [Errno 2] No such file or directory: '" + missing + "'");
  }
}

// An error in a collective step on one rank only: every rank ends alike
// (the same result or the same error), or the communicator is aborted.
TEST(RunFaults, CollectiveStepErrorOnEachRankInTurn) {
  struct Injection {
    std::string operation, name;
    int occurrence;  ///< which matching call (from 1) throws
  };
  const std::vector<Injection> injections{
      {"get_val", "x", 1},        // the baseline design
      {"set_val", "x", 1},        // writing the baseline
      {"set_val", "x", 3},        // writing a DOE design
      {"run_model", "", 1},       // an error that is no failed analysis
      {"run_model", "", 5},       // ... in the first infill's analysis
      {"get_val", "f", 1},        // reading a response: a rejected analysis
      {"get_val", "h", 7},        // ... of the verification
      {"compute_totals", "", 1},  // the affine model
  };
  for (const auto& injection : injections) {
    for (int failing_rank = 0; failing_rank < kRunRanks; ++failing_rank) {
      SCOPED_TRACE(injection.operation + " " + injection.name + " #" + std::to_string(injection.occurrence) +
                   " on rank " + std::to_string(failing_rank));
      Scenario scenario;
      scenario.prepare = [&](EgoOptimizer& ego, auto&) {
        if (ego.comm.rank() != failing_rank) return;
        auto& problem = static_cast<FakeProblem&>(ego.problem);
        problem.hook = [injection, count = 0](const std::string& operation, const std::string& name) mutable {
          if (operation == injection.operation && name == injection.name && ++count == injection.occurrence)
            throw ValueError("injected");
        };
      };
      RunWorld run{scenario};
      expect_no_hang(run);
      if (run.world.world().aborted()) {
        for (const auto& outcome : run.outcomes) EXPECT_EQ(outcome.error, "FakeAbort");
        EXPECT_NE(run.world.world().abort_message().find("injected"), std::string::npos);
        continue;
      }
      for (int rank = 1; rank < kRunRanks; ++rank) {
        EXPECT_EQ(run.outcomes[rank].error, run.outcomes[0].error);
        EXPECT_EQ(run.outcomes[rank].result.has_value(), run.outcomes[0].result.has_value());
        if (run.outcomes[0].result && run.outcomes[rank].result) {
          EXPECT_EQ(run.outcomes[rank].result->x_opt, run.outcomes[0].result->x_opt);
        }
      }
    }
  }
}

TEST(RunFaults, StopRequestOnAnyRankAbortsTheCommunicator) {
  for (int failing_rank = 0; failing_rank < kRunRanks; ++failing_rank) {
    SCOPED_TRACE("rank " + std::to_string(failing_rank));
    Scenario scenario;
    scenario.prepare = [&](EgoOptimizer& ego, auto&) {
      if (ego.comm.rank() != failing_rank) return;
      static_cast<FakeProblem&>(ego.problem).hook = [count = 0](const std::string& operation,
                                                                const std::string& name) mutable {
        if (operation == "set_val" && name == "x" && ++count == 5) throw HostInterrupt("KeyboardInterrupt", nullptr);
      };
    };
    RunWorld run{scenario};
    expect_no_hang(run);
    EXPECT_TRUE(run.world.world().aborted());
    EXPECT_NE(run.world.world().abort_message().find("KeyboardInterrupt"), std::string::npos);
  }
  // On rank 0 while the others wait in the DOE's or the infill's broadcast.
  for (const std::string line : {"Created 3 conditionally transformed", "Generating 2 conditional-transform"}) {
    SCOPED_TRACE(line);
    RunWorld run{console_fails_at(line, /*interrupt=*/true)};
    expect_no_hang(run);
    EXPECT_TRUE(run.world.world().aborted());
    EXPECT_EQ(run.world.world().abort_message(),
              "EGO: rank 0 received KeyboardInterrupt during run; aborting every rank so that none waits for ever.");
  }
}

}  // namespace
}  // namespace tarnwick::ego
