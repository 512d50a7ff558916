/*
 * Chooses which active coordinates the linear equalities solve for. initialize_equality_reduction
 * scales the rows into box units and takes their rank with matrix_rank. It takes the first rank
 * columns of a column-pivoted Householder QR and sorts them as the dependent coordinates, with the
 * rest independent. It then checks that the chosen columns reach the full rank.
 */
#include "tarnwick/base/ego/linear/equality_reduction.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

Eigen::Index matrix_rank(const Eigen::MatrixXd& matrix) {
  if (matrix.size() == 0) return 0;
  // A matrix with NaN or infinite entries has no singular values.
  if (!matrix.allFinite()) throw RuntimeError("SVD did not converge");
  const Eigen::BDCSVD<Eigen::MatrixXd> svd(matrix);
  if (svd.info() != Eigen::Success) throw RuntimeError("SVD did not converge");
  const Eigen::VectorXd singular = svd.singularValues();
  // E.g. a 2 x 3 matrix with singular values 1 and 5e-16 gets 1 * 3 * 2.2e-16 ≈ 6.7e-16 and rank
  // 1; an all-zero matrix gets tolerance 0, and the strict comparison gives rank 0.
  const double tolerance = singular.maxCoeff() * static_cast<double>(std::max(matrix.rows(), matrix.cols())) *
                           std::numeric_limits<double>::epsilon();
  return (singular.array() > tolerance).count();
}

IndexList all_coordinates(Eigen::Index n) {
  IndexList all(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  return all;
}

IndexList pivoted_qr_columns(const Eigen::MatrixXd& matrix) {
  // Remaining norms this close to the largest are a tie: the same problem in
  // other units gives the same choice, whatever its last digits.
  constexpr double kTie = 1e-10;
  const Eigen::Index rows = matrix.rows(), cols = matrix.cols();
  Eigen::MatrixXd work = matrix;
  IndexList order = all_coordinates(cols);
  Eigen::VectorXd workspace(cols);
  for (Eigen::Index k = 0; k < std::min(rows, cols); ++k) {
    const Eigen::Index height = rows - k;
    Eigen::VectorXd norms(cols - k);
    // Norms cover only rows k and below, what the earlier reflections left; for the row (1, 0, 1)
    // they are 1, 0, 1 and the tie goes to column 0.
    for (Eigen::Index j = k; j < cols; ++j) norms(j - k) = work.col(j).tail(height).norm();
    const double largest = norms.maxCoeff();
    if (largest == 0.0) break;  // only zero columns remain: they keep their order
    Eigen::Index chosen = 0;
    while (norms(chosen) < largest * (1.0 - kTie)) ++chosen;
    work.col(k).swap(work.col(k + chosen));
    std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(k + chosen)]);
    Eigen::VectorXd essential(height - 1);
    double tau = 0.0, beta = 0.0;
    // The reflector maps the pivot column to (beta, 0, ..., 0) and is then applied to every column
    // on its right, so their remaining norms hold for the next step.
    work.col(k).tail(height).makeHouseholder(essential, tau, beta);
    work.col(k).tail(height).setZero();
    work(k, k) = beta;
    work.bottomRightCorner(height, cols - k - 1).applyHouseholderOnTheLeft(essential, tau, workspace.data());
  }
  return order;
}

Eigen::MatrixXd rows_in_box_units(const Eigen::MatrixXd& equalities, const Eigen::VectorXd& design_ranges) {
  Eigen::MatrixXd scaled = equalities * design_ranges.asDiagonal();
  for (Eigen::Index r = 0; r < scaled.rows(); ++r) {
    const double largest = scaled.row(r).cwiseAbs().maxCoeff();
    // A zero row, or one whose largest product is infinite, is kept as it is. E.g. (1e-4, -1e-3)
    // with ranges (2e9, 0.02) becomes (2e5, -2e-5), then (1, -1e-10).
    if (largest > 0.0 && std::isfinite(largest)) scaled.row(r) /= largest;
  }
  return scaled;
}

namespace {

IndexList complement(const IndexList& sorted_subset, Eigen::Index n) {
  IndexList rest;
  for (Eigen::Index i = 0; i < n; ++i)
    if (!std::binary_search(sorted_subset.begin(), sorted_subset.end(), i)) rest.push_back(i);
  return rest;
}

Eigen::MatrixXd columns(const Eigen::MatrixXd& matrix, const IndexList& indices) {
  Eigen::MatrixXd out(matrix.rows(), static_cast<Eigen::Index>(indices.size()));
  for (std::size_t k = 0; k < indices.size(); ++k) out.col(static_cast<Eigen::Index>(k)) = matrix.col(indices[k]);
  return out;
}

}  // namespace

void initialize_equality_reduction(LinearModel& linear, const Eigen::VectorXd& design_ranges) {
  const Eigen::Index n = design_ranges.size();
  const Eigen::MatrixXd equalities = rows_in_box_units(linear.equality_matrix.value(), design_ranges);
  const Eigen::Index rank = matrix_rank(equalities);
  if (rank == 0) {
    linear.independent_indices = all_coordinates(n);
    return;
  }
  if (rank >= n) throw ValueError("Linear equalities leave no independent design variables for LHS.");
  IndexList dependent = pivoted_qr_columns(equalities);
  dependent.resize(static_cast<std::size_t>(rank));
  // Only the set of the first rank pivots matters: pivots 2, 0, 1 at rank 2 give dependent {0, 2}
  // and independent {1}.
  std::sort(dependent.begin(), dependent.end());
  linear.dependent_indices = dependent;
  linear.independent_indices = complement(dependent, n);
  // Both lists are already written when this throws.
  if (matrix_rank(columns(equalities, dependent)) != rank)
    throw RuntimeError("Unable to identify independent dependent-variable columns for the linear equalities.");
}

}  // namespace tarnwick::ego
