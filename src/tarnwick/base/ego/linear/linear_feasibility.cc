#include "tarnwick/base/ego/linear/linear_feasibility.h"

#include <cmath>

#include "tarnwick/base/ego/linear/product_shape.h"
#include "tarnwick/base/ego/problem/constraint_tolerance.h"

namespace tarnwick::ego {

bool is_linearly_feasible(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x, double relative_tol) {
  if (!affine) return true;
  require_product_shape(affine->matrix, x);
  const Eigen::VectorXd values = affine->matrix * x + affine->offset;
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double lower = affine->lower(i);
    if (std::isfinite(lower) && values(i) < lower - constraint_tolerance(lower, relative_tol)) return false;
  }
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double upper = affine->upper(i);
    if (std::isfinite(upper) && values(i) > upper + constraint_tolerance(upper, relative_tol)) return false;
  }
  return true;
}

}  // namespace tarnwick::ego
