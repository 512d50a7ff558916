#pragma once
// The affine model of the linear constraints, c(x) = matrix * x + offset,
// with physical bounds per row, and the equality reduction derived from it.
// Identical on every rank once recovered; absent before.

#include <Eigen/Dense>
#include <optional>
#include <vector>

namespace tarnwick::ego {

struct AffineModel {
  Eigen::MatrixXd matrix;  ///< m x n, rows: linear-constraint entries in constraint order
  Eigen::VectorXd offset;  ///< m
  Eigen::VectorXd lower;   ///< m physical lower bounds, -inf where a row has none
  Eigen::VectorXd upper;   ///< m physical upper bounds, +inf where a row has none
};

using IndexList = std::vector<Eigen::Index>;

struct LinearModel {
  std::optional<AffineModel> affine;            ///< absent: no linear constraints (yet)
  std::optional<Eigen::MatrixXd> equality_matrix;
  IndexList dependent_indices;                  ///< increasing; empty at construction
  std::optional<IndexList> independent_indices; ///< increasing; absent: all coordinates
};

}  // namespace tarnwick::ego
