#include "tarnwick/base/ego/linear/equality_reduction.h"

#include <algorithm>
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
  const double tolerance = singular.maxCoeff() * static_cast<double>(std::max(matrix.rows(), matrix.cols())) *
                           std::numeric_limits<double>::epsilon();
  return (singular.array() > tolerance).count();
}

IndexList pivoted_qr_columns(const Eigen::MatrixXd& matrix) {
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(matrix);
  const auto& order = qr.colsPermutation().indices();
  return IndexList(order.data(), order.data() + order.size());
}

IndexList all_coordinates(Eigen::Index n) {
  IndexList all(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  return all;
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

void initialize_equality_reduction(LinearModel& linear, Eigen::Index n) {
  const Eigen::MatrixXd& equalities = linear.equality_matrix.value();
  const Eigen::Index rank = matrix_rank(equalities);
  if (rank == 0) {
    linear.independent_indices = all_coordinates(n);
    return;
  }
  if (rank >= n) throw ValueError("Linear equalities leave no independent design variables for LHS.");
  IndexList dependent = pivoted_qr_columns(equalities);
  dependent.resize(static_cast<std::size_t>(rank));
  std::sort(dependent.begin(), dependent.end());
  linear.dependent_indices = dependent;
  linear.independent_indices = complement(dependent, n);
  if (matrix_rank(columns(equalities, dependent)) != rank)
    throw RuntimeError("Unable to identify independent dependent-variable columns for the linear equalities.");
}

}  // namespace tarnwick::ego
