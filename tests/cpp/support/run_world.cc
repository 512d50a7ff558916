/*
 * Runs scripted end-to-end optimizer runs on kRunRanks ranks and summarizes what each rank ended
 * with. run_problem gives every rank a two-variable problem whose model can be told to fail on
 * rank 1. ScriptedAcquisition returns fixed designs in place of an infill search. RunWorld runs
 * the optimizer on every rank and records each result, or a text describing the error that
 * escaped. The remaining methods read rank 0's console and the history file.
 */
#include "support/run_world.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tarnwick/base/ego/evaluation/decision_channel.h"

namespace tarnwick::ego::testing {

FakeProblem run_problem(int rank, const ProblemSpec& spec) {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(4.0))};
  p.objs = {objective_meta("f")};
  p.cons = {constraint_meta("g", MetaField::of(-1e30), MetaField::of(5.0), true),
            constraint_meta("h", MetaField::of(spec.h_lower), MetaField::of(1e30))};
  p.values = {{"x", array({3, 3})}, {"f", array({0.0})}, {"g", array({0.0})}, {"h", array({0.0})}};
  p.totals = [](const std::vector<std::string>&, const std::vector<std::string>&) {
    // The Jacobian is constant, with every entry 1, which matches g = x0 + x1.
    return Totals{{{"g", "x"}, array({1, 2}, {1.0, 1.0})}};
  };
  p.model = [rank, spec](FakeProblem& q) {
    const Eigen::VectorXd& x = q.values.at("x").values;
    // Only rank 1 throws, and only when spec.fails is set and returns true for this x.
    if (rank == 1 && spec.fails && spec.fails(x)) throw AnalysisError("diverged");
    // f has its minimum at (1, 2); the starting x = (3, 3) gives 4 + 1 = 5.
    q.set_scalar("f", (x(0) - 1) * (x(0) - 1) + (x(1) - 2) * (x(1) - 2));
    q.set_scalar("g", x(0) + x(1));
    q.set_scalar("h", x(0) - x(1));
  };
  return p;
}

InfillSelection ScriptedAcquisition::find_infill(const Eigen::MatrixXd&) {
  if (exhausted) throw InfillSelectionError("No predicted-feasible multistart design is available.");
  // The index is the iteration capped at the number of designs, minus 1, so the last design
  // repeats. With two designs, iterations 1, 2 and 3 pick indexes 0, 1 and 1.
  const auto k = std::min<std::size_t>(static_cast<std::size_t>(iteration_), designs_.size()) - 1;
  return {designs_.at(k), ei, true, "multistart point 01/02 (SLSQP result)"};
}

Controls Scenario::default_controls() {
  Controls c;
  c.n_doe = 3;
  c.ego_n_iters = 2;
  c.n_multi_start = 2;
  c.seed = 4;
  return c;
}

std::vector<Eigen::VectorXd> Scenario::default_designs() { return {Eigen::Vector2d(1, 2), Eigen::Vector2d(2, 1)}; }

std::string describe(std::exception_ptr error) {
  // classify_error's result, cast to int, indexes this table, so the order of the names must match
  // that enumeration.
  static const char* kNames[] = {"ValueError",    "TypeError",          "KeyError",
                                 "IndexError",    "RuntimeError",       "OSError",
                                 "InfillSelectionError", "AnalysisError", "FloatingPointError",
                                 "Other"};
  try {
    std::rethrow_exception(error);
  } catch (const FakeAbort&) {
    return "FakeAbort";
  } catch (const FakeHang& e) {
    return std::string("FakeHang: ") + e.what();
  } catch (const FakeMismatch& e) {
    return std::string("FakeMismatch: ") + e.what();
  } catch (const HostInterrupt& e) {
    return std::string("HostInterrupt: ") + e.what();
  } catch (const std::exception& e) {
    return std::string(kNames[static_cast<int>(classify_error(e))]) + ": " + error_text(e);
  }
}

RunWorld::RunWorld(const Scenario& scenario)
    : world(kRunRanks, [&](int rank) { return run_problem(rank, scenario.problem); }, scenario.controls),
      outcomes(kRunRanks) {
  auto escaped = world.run([&](EgoOptimizer& ego) {
    ScriptedAcquisition acquisition(ego, scenario.designs);
    acquisition.ei = scenario.ei;
    acquisition.exhausted = scenario.exhausted;
    if (scenario.prepare) scenario.prepare(ego, acquisition);
    // Each rank writes only to its own slot, so no lock is needed.
    outcomes[ego.comm.rank()].result = ego.run(acquisition);
  });
  for (int rank = 0; rank < kRunRanks; ++rank)
    if (escaped[rank]) {
      outcomes[rank].error = describe(escaped[rank]);
      outcomes[rank].raised = escaped[rank];
    }
}

std::vector<std::string> RunWorld::lines(bool flushed_only) {
  const auto& console = world.console(0);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < console.lines.size(); ++i)
    if (!flushed_only || (i < console.flushed.size() && console.flushed[i])) out.push_back(console.lines[i].substr(9));
  return out;
}

bool RunWorld::printed(const std::string& start) {
  for (const auto& line : lines())
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

std::vector<std::string> RunWorld::history_sources() {
  std::vector<std::string> sources;
  // A run that wrote no history file gives an empty list.
  if (!std::filesystem::exists(world.history_file())) return sources;
  std::ifstream in(world.history_file());
  const auto history = nlohmann::json::parse(in);
  for (const auto& record : history.at("samples"))
    sources.push_back(record.at("source").get<std::string>() + (record.at("status") == "failed" ? " failed" : ""));
  return sources;
}

}  // namespace tarnwick::ego::testing
