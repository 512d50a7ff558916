#pragma once
// The linear constraints in normalized coordinates: with
//   x_j = lower_design_j + design_ranges_j * z_j,
// every affine row c_r(x) = A_r x + offset_r becomes
//   c_r = (A_r * diag(design_ranges)) z + shift_r,   shift_r = A_r lower_design + offset_r.
// Exact equality rows (both bounds finite and close) stay equalities held at
// the lower bound; every other finite side becomes one "<=" row: first the
// upper sides of all rows, then the negated lower sides, each in row order.
// Nothing is rescaled, tightened, dropped or checked for consistency.

#include <Eigen/Dense>
#include <optional>

#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

struct NormalizedLinearSystem {
  std::optional<Eigen::MatrixXd> inequality_matrix;  ///< m_ub x n: rows . z <= inequality_bounds
  std::optional<Eigen::VectorXd> inequality_bounds;  ///< m_ub; absent with the matrix
  std::optional<Eigen::MatrixXd> equality_matrix;    ///< m_eq x n: rows . z == equality_bounds
  std::optional<Eigen::VectorXd> equality_bounds;    ///< m_eq; absent with the matrix
};

// No affine model: every part absent.
NormalizedLinearSystem normalized_linear_system(const std::optional<AffineModel>& affine,
                                                const Eigen::VectorXd& lower_design,
                                                const Eigen::VectorXd& design_ranges);

}  // namespace tarnwick::ego
