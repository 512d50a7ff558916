#pragma once
// Sequential least-squares quadratic programming (Kraft's SLSQP: Han-Powell
// SQP with a damped BFGS update and an L1 merit line search), with the stop
// tests, counters and exit modes of scipy.optimize.minimize(method="SLSQP"):
//
// - converged (mode 0, success) when, at an iterate, the QP's predicted
//   change plus complementarity is below ftol with the constraint violation
//   below ftol, or when, after a line search, |f - f_previous| or the step
//   norm is below ftol with the violation below ftol; never while the
//   linearization was inconsistent, nor at a NaN objective;
// - maxiter counts major iterations: iteration maxiter is not run but
//   ends the search with mode 9 and nit = maxiter (maxiter 1 evaluates the
//   start only);
// - nfev counts objective evaluations at distinct points, the start
//   included.
//
// The callbacks are called in SciPy's order (objective, then constraints;
// gradient, then constraint Jacobian). An exception raised in one ends the
// run at once and leaves minimize_slsqp unchanged.
//
// A NaN or an infinity, in what a callback returns or in the method's own
// state (the BFGS matrix, the QP step and multipliers, which can overflow on
// huge values), ends the run at once with the exit mode of its own
// kSlsqpNotFinite (never a success), at the design reached; the message then
// names where it appeared. SciPy has no such mode: it goes on with the NaN
// until some other test stops it.

#include <Eigen/Dense>
#include <functional>
#include <string>

namespace tarnwick::ego {

struct SlsqpProblem {
  std::function<double(const Eigen::VectorXd&)> objective;
  std::function<Eigen::VectorXd(const Eigen::VectorXd&)> gradient;
  // All constraint values at x, the equality rows (= 0) first, then the
  // inequality rows (>= 0); and their Jacobian, one row per constraint.
  // Both may be empty when there are no constraints.
  std::function<Eigen::VectorXd(const Eigen::VectorXd&)> constraints;
  std::function<Eigen::MatrixXd(const Eigen::VectorXd&)> jacobian;
  Eigen::Index equality_count = 0;
  Eigen::Index constraint_count = 0;
  Eigen::VectorXd lower;  ///< bounds on x; infinite entries: none
  Eigen::VectorXd upper;
};

struct SlsqpOptions {
  double ftol = 1e-6;  ///< absolute accuracy of the objective (acc)
  int maxiter = 100;
};

struct SlsqpResult {
  Eigen::VectorXd x;   ///< the final iterate
  double fun = 0.0;    ///< objective at x
  int nit = 0;         ///< major iterations
  int nfev = 0;        ///< objective evaluations
  int njev = 0;        ///< gradient evaluations
  int status = 0;      ///< SciPy's exit mode
  bool success = false;
  std::string message;
};

// The exit mode of a run ended by a NaN or an infinity.
inline constexpr int kSlsqpNotFinite = 10;

// SciPy's text of an exit mode (for kSlsqpNotFinite, one of this system).
std::string slsqp_exit_message(int mode);

// x0 is clipped into the bounds first.
SlsqpResult minimize_slsqp(const SlsqpProblem& problem, const Eigen::VectorXd& x0, const SlsqpOptions& options);

}  // namespace tarnwick::ego
