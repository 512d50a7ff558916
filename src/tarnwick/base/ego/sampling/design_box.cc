/*
 * Spreads the design and both bound columns to one common length, then checks every lower bound
 * before any upper bound. It stops at the first coordinate outside.
 */
#include "tarnwick/base/ego/sampling/design_box.h"

#include <algorithm>
#include <cmath>

#include "tarnwick/base/ego/problem/broadcast.h"

namespace tarnwick::ego {

bool is_within_design_bounds(const Eigen::MatrixXd& xlimits, const Eigen::VectorXd& x) {
  const Eigen::Index n = broadcast_length(x.size(), xlimits.rows());
  const Eigen::VectorXd values = spread(x, n);
  const Eigen::VectorXd lower = spread(xlimits.col(0), n), upper = spread(xlimits.col(1), n);
  // The allowance scales with the coordinate: at |x| = 1e6 it is 1e-6, and below |x| = 1 it stays
  // at 1e-12.
  auto tolerance = [&](Eigen::Index i) { return 1.0e-12 * std::max(1.0, std::abs(values(i))); };
  for (Eigen::Index i = 0; i < n; ++i)
    if (!(values(i) >= lower(i) - tolerance(i))) return false;
  for (Eigen::Index i = 0; i < n; ++i)
    if (!(values(i) <= upper(i) + tolerance(i))) return false;
  return true;
}

}  // namespace tarnwick::ego
