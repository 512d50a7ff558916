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

// Column order of a Householder QR factorization with column pivoting:
// entry k is the column moved to position k. Each step takes the remaining
// column of largest remaining norm, as LAPACK's geqp3 does, and the first of
// them where norms agree to a relative 1e-10 (a tie). Once only zero columns
// remain, they keep their order.
IndexList pivoted_qr_columns(const Eigen::MatrixXd& matrix);

// The equality rows as the design box sees them: column j times the range
// of coordinate j (what the row changes by across the box along j), each
// row then divided by its largest magnitude. The same constraints written
// with other units for the design variables or the constraints give the
// same matrix, up to rounding.
Eigen::MatrixXd rows_in_box_units(const Eigen::MatrixXd& equalities, const Eigen::VectorXd& design_ranges);

// 0, 1, ..., n - 1.
IndexList all_coordinates(Eigen::Index n);

// Derives linear.dependent_indices and linear.independent_indices from
// linear.equality_matrix (k >= 1 rows, n columns), which must be present,
// and the ranges of the n coordinates' bounds. The rank and the pivots are
// those of the rows in box units (rows_in_box_units), so that the choice of
// dependent coordinates does not follow the units the problem is written
// in: a coordinate whose whole range moves the rows little is not solved
// for, as the sampler could then place it almost nowhere.
//
// With rank r of the equality rows: r == 0 makes every coordinate
// independent and leaves dependent_indices as it was; otherwise the first r
// pivots of the column-pivoted QR, sorted, are dependent and the rest,
// sorted, independent.
//
// Throws ValueError when r >= n (nothing written), and RuntimeError when the
// chosen dependent columns do not reach rank r (both lists already written).
void initialize_equality_reduction(LinearModel& linear, const Eigen::VectorXd& design_ranges);

}  // namespace tarnwick::ego
