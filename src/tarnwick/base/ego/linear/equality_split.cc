/*
 * Stores a recovered affine model in the LinearModel and copies its equality rows, in row order,
 * into equality_matrix before deriving the equality reduction. Without equality rows it marks all
 * n coordinates independent instead.
 */
#include "tarnwick/base/ego/linear/equality_split.h"

#include <utility>

#include "tarnwick/base/ego/linear/equality_reduction.h"
#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {

void adopt_affine_model(LinearModel& linear, AffineModel affine, const Eigen::VectorXd& design_ranges) {
  const Eigen::Index n = design_ranges.size();
  linear.affine = std::move(affine);
  // Bounds are read through the stored copy, since affine was moved from.
  const AffineModel& stored = *linear.affine;
  const auto equality = equality_rows(stored.lower, stored.upper);
  if (!equality.any()) {
    linear.independent_indices = all_coordinates(n);
    return;
  }
  Eigen::MatrixXd rows(equality.count(), stored.matrix.cols());
  Eigen::Index next = 0;
  for (Eigen::Index i = 0; i < equality.size(); ++i)
    if (equality(i)) rows.row(next++) = stored.matrix.row(i);
  linear.equality_matrix = std::move(rows);
  initialize_equality_reduction(linear, design_ranges);
}

}  // namespace tarnwick::ego
