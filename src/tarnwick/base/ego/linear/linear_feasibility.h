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

// As is_linearly_feasible, with an allowance that also follows the size of
// the row's own terms, for judging round-off in designs that were built to
// meet the rows:
//   t_i(bound) = relative_tol * max(|bound|, 1, s_i),
//   s_i = sum_j |matrix_ij * x_j| + |offset_i|   (left out where not finite).
// Computing v_i in floating point errs by a multiple of s_i, whatever the
// bound: 0.3 x0 - 0.7 x1 == 0 at x near 1e8 has terms of 3e7 and 7e7. Never
// stricter than is_linearly_feasible with the same relative_tol.
bool is_linearly_feasible_to_term_size(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x,
                                       double relative_tol);

}  // namespace tarnwick::ego
