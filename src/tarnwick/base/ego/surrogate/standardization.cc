/*
 * Computes column means and sample spreads of training data and applies them as (v - offset) /
 * scale, row by row.
 */
#include "tarnwick/base/ego/surrogate/standardization.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::ego {

Eigen::MatrixXd Standardization::apply(const Eigen::MatrixXd& values) const {
  return (values.rowwise() - offset).array().rowwise() / scale.array();
}

bool has_no_spread(const Eigen::Ref<const Eigen::VectorXd>& column) {
  const double low = column.minCoeff();
  const double high = column.maxCoeff();
  // Example: the column {1000, 1000 + 1e-10} spans 1e-10, below 1e-12 * 1000, so it counts as
  // having no spread.
  return high - low <= 1e-12 * std::max(std::abs(low), std::abs(high));
}

Standardization standardize_columns(const Eigen::MatrixXd& data) {
  const Eigen::Index n = data.rows();
  Standardization result;
  result.offset = data.colwise().mean();
  result.scale.resize(data.cols());
  for (Eigen::Index j = 0; j < data.cols(); ++j) {
    const double spread = std::sqrt((data.col(j).array() - result.offset(j)).square().sum() / double(n - 1));
    // A zero or NaN spread also falls back to scale 1, so apply never divides by zero.
    result.scale(j) = has_no_spread(data.col(j)) || !(spread > 0.0) ? 1.0 : spread;
  }
  return result;
}

}  // namespace tarnwick::ego
