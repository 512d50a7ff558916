#pragma once
// The one shape rule of a matrix-vector product over the active design.

#include <Eigen/Dense>
#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

// Throws ValueError, in NumPy's words, unless x has one entry per column.
inline void require_product_shape(const Eigen::MatrixXd& matrix, const Eigen::VectorXd& x) {
  if (x.size() == matrix.cols()) return;
  throw ValueError(fmt::format("shapes ({},{}) and ({},) not aligned: {} (dim 1) != {} (dim 0)", matrix.rows(),
                               matrix.cols(), x.size(), matrix.cols(), x.size()));
}

}  // namespace tarnwick::ego
