#include "tarnwick/base/ego/linear/linear_feasibility.h"

#include <algorithm>
#include <cmath>

#include "tarnwick/base/ego/linear/product_shape.h"

namespace tarnwick::ego {
namespace {

double allowance(double bound, double relative_tol) { return relative_tol * std::max(std::abs(bound), 1.0); }

}  // namespace

bool is_linearly_feasible(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x, double relative_tol) {
  if (!affine) return true;
  require_product_shape(affine->matrix, x);
  const Eigen::VectorXd values = affine->matrix * x + affine->offset;
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double lower = affine->lower(i);
    if (std::isfinite(lower) && values(i) < lower - allowance(lower, relative_tol)) return false;
  }
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double upper = affine->upper(i);
    if (std::isfinite(upper) && values(i) > upper + allowance(upper, relative_tol)) return false;
  }
  return true;
}

}  // namespace tarnwick::ego
