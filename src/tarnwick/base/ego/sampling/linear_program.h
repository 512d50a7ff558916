#pragma once
// The small LPs of the conditional Latin hypercube, on COIN-OR Clp:
//
//   minimise cost . z  subject to  the rows of one NormalizedLinearSystem,
//                                  low_j <= z_j <= high_j  (low == high fixes z_j).
//
// The rows are loaded once; every solve changes only the cost and the
// variable bounds and starts from the previous basis (a warm start changes
// the cost, not the answer: interval ends are optimal values, and the
// completion is a feasible point). A row far from unit size is brought to
// it by a power of two; otherwise Clp runs without scaling, and a solve that
// fails so is done again with Clp's scaling (badly scaled rows can look
// infeasible unscaled). A system without rows is solved from the bounds
// alone.

#include <Eigen/Dense>
#include <memory>
#include <string>

#include "tarnwick/base/ego/sampling/linear_system.h"

namespace tarnwick::ego {

struct LpResult {
  bool success = false;  ///< optimal
  double fun = 0.0;      ///< optimal value (when success)
  Eigen::VectorXd x;     ///< solution (when success)
  std::string message;   ///< Clp's status text: "optimal", "primal infeasible", ...
};

// What the interval transform asks of its linear programs: the minimum of
// cost . z over the fixed rows and the given variable bounds.
class LpSolver {
 public:
  virtual ~LpSolver() = default;
  virtual LpResult solve(const Eigen::VectorXd& cost, const Eigen::VectorXd& low, const Eigen::VectorXd& high) = 0;
};

class LinearProgram final : public LpSolver {
 public:
  LinearProgram(const NormalizedLinearSystem& system, Eigen::Index dimension);
  ~LinearProgram() override;
  LinearProgram(const LinearProgram&) = delete;
  LinearProgram& operator=(const LinearProgram&) = delete;

  LpResult solve(const Eigen::VectorXd& cost, const Eigen::VectorXd& low, const Eigen::VectorXd& high) override;

 private:
  struct ClpModel;
  std::unique_ptr<ClpModel> clp_;  ///< absent: no rows
  Eigen::Index dimension_;
};

}  // namespace tarnwick::ego
