#pragma once
// The split of the active coordinates into dependent ones, solved from the
// linear equality rows, and independent ones, which the constrained sampler
// places freely.

#include <Eigen/Dense>

#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

// Number of singular values of matrix above
//   (largest singular value) * max(rows, cols) * machine epsilon,
// the rank that numpy.linalg.matrix_rank reports at its default tolerance.
// Throws RuntimeError("SVD did not converge") for a matrix with a NaN or
// infinite entry.
Eigen::Index matrix_rank(const Eigen::MatrixXd& matrix);

// Column order of a QR factorization with column pivoting: entry k is the
// column moved to position k. Each step takes the remaining column of
// largest norm (the first one on a tie), as LAPACK's geqp3 does.
IndexList pivoted_qr_columns(const Eigen::MatrixXd& matrix);

// 0, 1, ..., n - 1.
IndexList all_coordinates(Eigen::Index n);

// Derives linear.dependent_indices and linear.independent_indices from
// linear.equality_matrix (k >= 1 rows, n columns), which must be present.
//
// With rank r of the equality rows: r == 0 makes every coordinate
// independent and leaves dependent_indices as it was; otherwise the first r
// pivots of the column-pivoted QR, sorted, are dependent and the rest,
// sorted, independent.
//
// Throws ValueError when r >= n (nothing written), and RuntimeError when the
// chosen dependent columns do not reach rank r (both lists already written).
void initialize_equality_reduction(LinearModel& linear, Eigen::Index n);

}  // namespace tarnwick::ego
