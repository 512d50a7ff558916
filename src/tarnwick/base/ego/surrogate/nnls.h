#pragma once
// Non-negative least squares: min ||E u - f|| subject to u >= 0, by the
// active-set method of Lawson and Hanson (Solving Least Squares Problems,
// chapter 23).

#include <Eigen/Dense>

namespace tarnwick::ego {

struct NnlsResult {
  Eigen::VectorXd u;      ///< the solution, one entry per column of E, all >= 0
  bool converged = true;  ///< false: the iteration limit (3 x columns) was reached
  bool finite = true;     ///< false: E or f holds a NaN or an infinity, or the
                          ///< least-squares steps overflowed; u is then meaningless
};

NnlsResult nnls(const Eigen::MatrixXd& e, const Eigen::VectorXd& f);

}  // namespace tarnwick::ego
