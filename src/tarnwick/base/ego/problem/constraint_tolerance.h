#pragma once
// The allowance a feasibility test grants at a finite bound or equality
// target: relative_tol * max(|bound|, 1). The unit floor keeps a zero or tiny
// bound from getting a vanishing allowance. A NaN bound gives a NaN
// allowance, an infinite bound an infinite one.

#include <Eigen/Dense>

namespace tarnwick::ego {

double constraint_tolerance(double bound, double relative_tol);
Eigen::VectorXd constraint_tolerance(const Eigen::VectorXd& bound, double relative_tol);

}  // namespace tarnwick::ego
