#include "tarnwick/base/ego/problem/controls.h"

#include <fmt/format.h>

#include <cmath>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

void validate_controls(const Controls& c) {
  if (c.n_doe < 2) throw ValueError("n_doe must be at least two.");
  if (c.ego_n_iters < 0) throw ValueError("ego_n_iters cannot be negative.");
  if (c.n_multi_start < 2) throw ValueError("n_multi_start must be at least two.");
  if (c.cstr_tol <= 0.0) throw ValueError("cstr_tol must be positive.");
  // A NaN tolerance passes every comparison; feasibility tests would then
  // accept any violation.
  if (!std::isfinite(c.cstr_tol)) throw ValueError("cstr_tol must be a finite number.");
  if (c.ei_tol <= 0.0) throw ValueError("ei_tol must be positive.");
  if (!std::isfinite(c.ei_tol)) throw ValueError("ei_tol must be a finite number.");
  if (c.ego_tol < 0.0) throw ValueError("ego_tol cannot be negative.");
  if (std::isnan(c.ego_tol)) throw ValueError("ego_tol cannot be NaN.");
}

std::optional<std::string> tolerance_balance_warning(const Controls& controls, bool has_nonlinear_constraints) {
  // At equality too: SLSQP's results sit on the relaxed bound, at the edge
  // of what an analysed design is allowed.
  if (!has_nonlinear_constraints || 0.5 * controls.infill_postcheck_tol() < controls.cstr_tol) return std::nullopt;
  return fmt::format(
      "WARNING: cstr_tol={} is not above 5*ei_tol={}. The infill search relaxes each nonlinear constraint bound by "
      "half of 10*ei_tol (relative to the bound, at least 1), as much as cstr_tol allows an analysed design or "
      "more, so infill designs on an active nonlinear constraint will be judged infeasible. Keep cstr_tol at "
      "10*ei_tol or more (the defaults' ratio), or lower ei_tol.",
      format_g(controls.cstr_tol, 12), format_g(0.5 * controls.infill_postcheck_tol(), 12));
}

}  // namespace tarnwick::ego
