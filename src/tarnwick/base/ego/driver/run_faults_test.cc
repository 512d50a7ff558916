// Errors injected into every step of run on three fake ranks. Rank 0's own
// work (reports, console lines, records and history writes, the
// acquisition) ends with the same error on every rank, of the same kind,
// errno value and text, and a broken console costs no completed analysis
// its record; an error in a collective step on any one rank ends with that
// same error everywhere or with the communicator's abort; a stop request
// aborts. Never a hang.

#include <gtest/gtest.h>

#include <filesystem>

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

// What the host layer raises of an escaping error: its kind (the host's own
// name when it came from the host), errno value, strerror text and file
// names, and its text.
std::string as_raised(const testing::RankOutcome& outcome) {
  if (!outcome.raised) return "returned";
  try {
    std::rethrow_exception(outcome.raised);
  } catch (const Error& error) {
    std::string kind = error.host_kind().empty() ? outcome.error.substr(0, outcome.error.find(':')) : error.host_kind();
    if (const auto* os = dynamic_cast<const OSError*>(&error)) {
      kind += " [errno " + std::to_string(os->error_number()) + ", '" + os->strerror_text() + "', " +
              os->filename().value_or("-") + ", " + os->filename2().value_or("-") + "]";
    }
    return kind + ": " + error.message();
  } catch (...) {
    return outcome.error;
  }
}

// Errors as the host layer makes them of a Python exception.
template <class Kind>
Kind from_host(Kind error, const std::string& kind) {
  error.set_host_kind(kind);
  return error;
}

OSError broken_pipe() {
  return from_host(OSError("[Errno 32] Broken pipe", 32, "Broken pipe", std::nullopt), "BrokenPipeError");
}
const std::string kBrokenPipe = "BrokenPipeError [errno 32, 'Broken pipe', -, -]: [Errno 32] Broken pipe";

// A console on rank 0 that fails at the first message beginning with
// `start` and at every write after it, as a closed pipe does.
Scenario console_fails_at(const std::string& start, std::function<void()> fail = [] { throw broken_pipe(); }) {
  Scenario scenario;
  scenario.prepare = [start, fail](EgoOptimizer& ego, testing::ScriptedAcquisition&) {
    if (!ego.is_root()) return;
    auto& console = static_cast<testing::RecordingConsole&>(ego.console);
    console.hook = [start, fail, broken = false](std::string_view text) mutable {
      broken = broken || starts_with(text, "EGO:INFO " + start);
      if (broken) fail();
    };
  };
  return scenario;
}

TEST(RunFaults, RankZerosOwnWorkFailsAlikeOnEveryRank) {
  struct Case {
    std::string line;   ///< the message whose print fails
    std::string error;  ///< raised on every rank
  };
  const std::string infill = "RuntimeError: Unable to select EGO infill: [Errno 32] Broken pipe";
  const std::vector<Case> cases{
      {"Constrained EGO optimization formulation", kBrokenPipe},
      {"Outer EGO controls", kBrokenPipe},
      {"DOE candidate 2/3", kBrokenPipe},
      {"Initial sampling complete", kBrokenPipe},
      {"Generating 2 conditional-transform", infill},
      {"Retained ", infill},
      {"EGO iteration 1/2: analysis", kBrokenPipe},
      {"EGO iteration 1/2 complete", kBrokenPipe},
      {"EGO iteration 2/2 complete", kBrokenPipe},
      {"final verification: analysis", kBrokenPipe},
      {"EGO optimization finished", kBrokenPipe},
      {"Final verification complete", kBrokenPipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunWorld run{console_fails_at(c.line)};
    expect_no_hang(run);
    for (int rank = 0; rank < kRunRanks; ++rank) EXPECT_EQ(as_raised(run.outcomes[rank]), c.error) << "rank " << rank;
  }
}

// Rank 0's error of any kind: on every rank the same host kind, errno value,
// strerror text, file names and text.
TEST(RunFaults, RankZerosErrorKeepsItsKindErrnoAndTextOnEveryRank) {
  struct Case {
    std::function<void()> fail;
    std::string error;  ///< as raised on every rank
  };
  const std::vector<Case> cases{
      {[] { throw broken_pipe(); }, kBrokenPipe},
      {[] {
         throw from_host(OSError("[Errno 2] No such file or directory: 'a' -> 'b'", 2, "No such file or directory",
                                 "a", "b"),
                         "FileNotFoundError");
       },
       "FileNotFoundError [errno 2, 'No such file or directory', a, b]: [Errno 2] No such file or directory: 'a' -> "
       "'b'"},
      {[] { throw from_host(OSError("console lost"), "OSError"); }, "OSError [errno 0, '', -, -]: console lost"},
      {[] { throw from_host(ForeignError("division by zero"), "ZeroDivisionError"); },
       "ZeroDivisionError: division by zero"},
      {[] { throw from_host(KeyError("'k'"), "KeyError"); }, "KeyError: 'k'"},
      {[] { throw from_host(ValueError("bad"), "__main__.ConsoleGone"); }, "__main__.ConsoleGone: bad"},
      {[] { throw ValueError("core's own"); }, "ValueError: core's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RunWorld run{console_fails_at("DOE candidate 2/3", c.fail)};
    expect_no_hang(run);
    for (int rank = 0; rank < kRunRanks; ++rank) EXPECT_EQ(as_raised(run.outcomes[rank]), c.error) << "rank " << rank;
  }
}

// A console that breaks while an analysis is under way, or before the
// baseline is recorded: the analysis is recorded in the history file, then
// the error is raised on every rank before any further analysis.
TEST(RunFaults, BrokenConsoleDuringAnAnalysisLosesNoRecord) {
  struct Case {
    std::string line;
    bool infill_fails;  ///< the first infill, (0, 0), fails on rank 1
    std::vector<std::string> history;
  };
  const std::vector<std::string> doe{"baseline", "doe", "doe", "doe"};
  auto then = [&](std::vector<std::string> more) {
    more.insert(more.begin(), doe.begin(), doe.end());
    return more;
  };
  const std::vector<Case> cases{
      {"baseline: analysis", false, {"baseline"}},
      {"Constrained EGO optimization formulation", false, {"baseline"}},
      {"DOE candidate 2/3: analysis", false, {"baseline", "doe", "doe"}},
      {"DOE candidate 3/3: analysis", false, doe},
      {"EGO iteration 1/2: analysis", false, then({"infill"})},
      {"EGO iteration 1/2: analysis", true, then({"infill failed"})},
      {"Infill CFD failed; starting", true, then({"infill failed"})},
      {"EGO iteration 1/2 backtracking 1/5: analysis", true, then({"infill failed", "infill"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.infill_fails ? ", the infill fails" : ""));
    Scenario scenario = console_fails_at(c.line);
    if (c.infill_fails) {
      scenario.problem.fails = [](const Eigen::VectorXd& x) { return x(0) == 0.0 && x(1) == 0.0; };
      scenario.designs = {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(1.0, 2.0)};
    }
    RunWorld run{scenario};
    expect_no_hang(run);
    for (int rank = 0; rank < kRunRanks; ++rank) EXPECT_EQ(as_raised(run.outcomes[rank]), kBrokenPipe) << "rank " << rank;
    EXPECT_EQ(run.history_sources(), c.history);
    EXPECT_EQ(run.world.optimizer(0).evaluation_count, static_cast<long long>(c.history.size()));
  }
}

// The history file cannot be written from a given point on (its folder is
// removed during the run): the OSError, with its errno value and file name,
// reaches every rank.
TEST(RunFaults, HistoryWriteFailureRaisesTheSameOSErrorEverywhere) {
  const std::string missing = "/nonexistent-ego-dir/ego_history.json";
  struct Case {
    std::string when;
    std::function<void(EgoOptimizer&, testing::ScriptedAcquisition&)> prepare;
    std::string error;  ///< as every rank raises it; "" for the history file's folder lost
  };
  const auto lose_folder = [](EgoOptimizer& ego) {
    std::filesystem::remove_all(std::filesystem::path(ego.ledger.history_file).parent_path());
  };
  const std::vector<Case> cases{
      {"folder claim", [&](EgoOptimizer& ego, auto&) { ego.ledger.history_file = missing; },
       "OSError: [Errno 2] No such file or directory; the history file cannot be written in the folder: "
       "'/nonexistent-ego-dir'"},
      {"baseline record",
       [&](EgoOptimizer& ego, auto&) {
         // Once the run has claimed the folder: at the baseline analysis.
         if (ego.comm.rank() != 0) return;
         static_cast<testing::FakeProblem&>(ego.problem).hook = [&ego, lose_folder](const std::string& operation,
                                                                                    const std::string&) {
           if (operation == "run_model") lose_folder(ego);
         };
       },
       ""},
      {"infill record",
       [&](EgoOptimizer& ego, testing::ScriptedAcquisition& acquisition) {
         acquisition.on_train = [&ego, lose_folder](long long) { lose_folder(ego); };
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Scenario scenario;
    scenario.prepare = c.prepare;
    RunWorld run{scenario};
    expect_no_hang(run);
    const std::string error =
        c.error.empty() ? "OSError: [Errno 2] No such file or directory: '" + run.world.history_file() + "'" : c.error;
    for (int rank = 0; rank < kRunRanks; ++rank)
      EXPECT_EQ(run.outcomes[rank].error, error);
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
    RunWorld run{console_fails_at(line, [] { throw HostInterrupt("KeyboardInterrupt", nullptr); })};
    expect_no_hang(run);
    EXPECT_TRUE(run.world.world().aborted());
    EXPECT_EQ(run.world.world().abort_message(),
              "EGO: rank 0 received KeyboardInterrupt during run; aborting every rank so that none waits for ever.");
  }
}

}  // namespace
}  // namespace tarnwick::ego
