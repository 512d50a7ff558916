/*
 * Computes the allowance a feasibility test grants at a bound, for one value or entry by entry
 * over a vector; the optimizer's overloads use controls.cstr_tol when no relative tolerance is
 * passed.
 */
#include "tarnwick/base/ego/problem/constraint_tolerance.h"

#include <cmath>

#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {

// For example, bound -250 at 2e-3 gives 0.5, while bound 0.5 at 0.01 takes the unit floor and
// gives 0.01.
double constraint_tolerance(double bound, double relative_tol) {
  const double magnitude = std::abs(bound);
  // NaN must survive the floor, as with NumPy's maximum.
  return relative_tol * (std::isnan(magnitude) || magnitude > 1.0 ? magnitude : 1.0);
}

Eigen::VectorXd constraint_tolerance(const Eigen::VectorXd& bound, double relative_tol) {
  return bound.unaryExpr([relative_tol](double b) { return constraint_tolerance(b, relative_tol); });
}

double EgoOptimizer::constraint_tolerance(double bound, std::optional<double> relative_tol) const {
  return ego::constraint_tolerance(bound, relative_tol.value_or(controls.cstr_tol));
}

Eigen::VectorXd EgoOptimizer::constraint_tolerance(const Eigen::VectorXd& bound,
                                                   std::optional<double> relative_tol) const {
  return ego::constraint_tolerance(bound, relative_tol.value_or(controls.cstr_tol));
}

}  // namespace tarnwick::ego
