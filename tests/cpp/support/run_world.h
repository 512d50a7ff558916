#pragma once
// EgoOptimizer::run on three fake ranks with the acquisition step's
// operations scripted, for the tests of the run's order and of its faults.
//
//   Scenario scenario;           // a small constrained problem, 2 iterations
//   scenario.designs = {...};    // the infill of iteration k
//   RunWorld run{scenario};
//   run.outcomes[rank].result or .error; run.lines(); run.history_sources()

#include <Eigen/Dense>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/optimizer_world.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego::testing {

inline constexpr int kRunRanks = 3;

// x in [0, 4]^2 from (3, 3); f = (x0 - 1)^2 + (x1 - 2)^2, least at (1, 2);
// linear g = x0 + x1 <= 5; nonlinear h = x0 - x1 >= h_lower. `fails` makes
// an analysis raise AnalysisError on rank 1 only.
struct ProblemSpec {
  double h_lower = -3.0;
  std::function<bool(const Eigen::VectorXd&)> fails;
};

FakeProblem run_problem(int rank, const ProblemSpec& spec);

// The acquisition's operations, scripted: iteration k (counted by the
// trainings) selects designs[k - 1] (the last one once they run out) as an
// SLSQP result of EI `ei`, whose relative EI is `ei` itself; with
// `exhausted` every search finds nothing.
class ScriptedAcquisition final : public AcquisitionServices {
 public:
  ScriptedAcquisition(EgoOptimizer& ego, std::vector<Eigen::VectorXd> designs)
      : ego_(ego), designs_(std::move(designs)) {}

  double ei = 1.0;
  bool exhausted = false;
  std::function<void(long long iteration)> on_train = [](long long) {};

  void train_surrogates() override { on_train(++iteration_); }
  Eigen::MatrixXd sample_starts(long long count, long long, const std::optional<Eigen::MatrixXd>&,
                                CellPosition) override {
    return Eigen::MatrixXd::Zero(count, 2);
  }
  InfillSelection find_infill(const Eigen::MatrixXd&) override;
  RelativeEi relative_ei(double maximum_ei) override { return {maximum_ei, 1.0}; }
  double elapsed_phase_time() override { return ego_.elapsed_phase_time(); }
  void print(const std::string& line) override { ego_.print_info(line, true); }

 private:
  EgoOptimizer& ego_;
  std::vector<Eigen::VectorXd> designs_;
  long long iteration_ = 0;
};

struct Scenario {
  ProblemSpec problem;
  Controls controls = default_controls();  ///< n_doe 3, ego_n_iters 2, n_multi_start 2, seed 4
  std::vector<Eigen::VectorXd> designs = default_designs();  ///< (1, 2), then (2, 1)
  double ei = 1.0;
  bool exhausted = false;
  /// called on every rank after construction, before run
  std::function<void(EgoOptimizer&, ScriptedAcquisition&)> prepare;

  static Controls default_controls();
  static std::vector<Eigen::VectorXd> default_designs();
};

// What one rank's run ended with.
struct RankOutcome {
  std::optional<RunResult> result;
  std::string error;  ///< describe() of the escaping error; empty after a return
  std::exception_ptr raised;  ///< the escaping error itself
};

// "Kind: text" of a core error; "FakeAbort", "FakeHang: ...",
// "FakeMismatch: ...", "HostInterrupt: name" for the others.
std::string describe(std::exception_ptr error);

class RunWorld {
 public:
  explicit RunWorld(const Scenario& scenario);

  // rank 0's console lines without the prefix (all, or the flushed ones)
  std::vector<std::string> lines(bool flushed_only = false);
  bool printed(const std::string& start);
  // The history file's records: source, plus " failed" for a failed one.
  std::vector<std::string> history_sources();

  OptimizerWorld world;
  std::vector<RankOutcome> outcomes;
};

}  // namespace tarnwick::ego::testing
