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

// No affine model: every part absent. The system is passed through
// orthonormal_equality_rows before it is returned.
NormalizedLinearSystem normalized_linear_system(const std::optional<AffineModel>& affine,
                                                const Eigen::VectorXd& lower_design,
                                                const Eigen::VectorXd& design_ranges);

// The same set of designs, written with rows that the LPs can hold to their
// absolute tolerance, when the equality rows are nearly dependent.
//
// Two equality rows parallel to 1e-7 pin the design along their difference,
// a direction in which each row changes by only 1e-7 of its size: an LP
// that meets each row to 1e-9 leaves that direction free by 1e-2, and
// places coordinates where no completion meets both rows. How free depends
// on the units the rows are written in, so the same problem fails in some
// units and runs in others. An inequality row nearly in the span of the
// equality rows has the same fault.
//
// Measures, on the rows in normalized coordinates: the ratio of the smallest
// to the largest singular value of the nonzero equality rows, each divided
// by its norm, and for each nonzero inequality row the norm of its part
// orthogonal to the equality rows over its own norm. The rows are rewritten
// when the equality ratio lies between 1e-12 and 1e-2, or when it is above
// 1e-12 and some inequality ratio lies between them; every other system is
// returned unchanged, bit for bit. (The LPs of a band 2e-6 wide, 1.7e-3
// from the span of two equalities 2e-3 apart, failed in some units; none
// was seen to fail from 5e-3 on.) Below 1e-12 rows are dependent to
// round-off, as duplicated rows are: they stay as written, since no design
// can be placed by the difference of such rows, nor needs to be to meet
// them within round-off.
//
// Rewritten: with the nonzero equality rows divided by their norms,
// E^T = Q R (Householder, diagonal of R made nonnegative), the equality rows
// become the orthonormal rows Q^T held at R^-T times their targets, in the
// places of the nonzero rows (zero rows stay as they were); an inequality
// row g becomes g - Q Q^T g, its bound less (Q^T g) . (R^-T targets), and a
// row whose orthogonal part is at most 1e-12 of it keeps only that bound
// (a zero row). On the designs that meet the equalities every row takes the
// same value as before, and rows and targets do not depend on the units
// the rows were written in beyond round-off.
NormalizedLinearSystem orthonormal_equality_rows(NormalizedLinearSystem system);

}  // namespace tarnwick::ego
