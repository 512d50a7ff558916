#include "tarnwick/base/ego/linear/linear_feasibility.h"

#include <cmath>

#include "tarnwick/base/ego/linear/product_shape.h"
#include "tarnwick/base/ego/problem/constraint_tolerance.h"

namespace tarnwick::ego {

namespace {

// Every row value v_i within its finite bounds, less or more
// allowance(i, bound) at that side.
template <typename Allowance>
bool rows_within_bounds(const AffineModel& affine, const Eigen::VectorXd& x, const Allowance& allowance) {
  require_product_shape(affine.matrix, x);
  const Eigen::VectorXd values = affine.matrix * x + affine.offset;
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double lower = affine.lower(i);
    if (std::isfinite(lower) && values(i) < lower - allowance(i, lower)) return false;
  }
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double upper = affine.upper(i);
    if (std::isfinite(upper) && values(i) > upper + allowance(i, upper)) return false;
  }
  return true;
}

}  // namespace

bool is_linearly_feasible(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x, double relative_tol) {
  if (!affine) return true;
  return rows_within_bounds(*affine, x, [relative_tol](Eigen::Index, double bound) {
    return constraint_tolerance(bound, relative_tol);
  });
}

bool is_linearly_feasible_to_term_size(const std::optional<AffineModel>& affine, const Eigen::VectorXd& x,
                                       double relative_tol) {
  if (!affine) return true;
  require_product_shape(affine->matrix, x);
  const Eigen::VectorXd term_size = affine->matrix.cwiseAbs() * x.cwiseAbs() + affine->offset.cwiseAbs();
  // relative_tol * max(|bound|, 1, s_i) as the larger of two products: where
  // s_i does not raise it, the allowance is constraint_tolerance's own.
  return rows_within_bounds(*affine, x, [&](Eigen::Index i, double bound) {
    const double by_bound = constraint_tolerance(bound, relative_tol);
    const double by_terms = relative_tol * term_size(i);
    return std::isfinite(by_terms) && by_terms > by_bound ? by_terms : by_bound;
  });
}

}  // namespace tarnwick::ego
