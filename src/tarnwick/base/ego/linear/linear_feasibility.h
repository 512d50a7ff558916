#pragma once
// Whether a physical design satisfies every linear constraint, judged by the
// affine model alone.

#include <Eigen/Dense>
#include <optional>

#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

// True when every row value v = (matrix * x + offset)_i lies within
//   [L - t(L), U + t(U)],   t(bound) = relative_tol * max(|bound|, 1),
// both ends included, where a side whose bound is not finite (infinite or
// NaN) is not tested. A NaN value passes. Without an affine model the answer
// is true and x is not examined; otherwise x must have one entry per column
// (ValueError).
bool is_linearly_feasible(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x, double relative_tol);

}  // namespace tarnwick::ego
