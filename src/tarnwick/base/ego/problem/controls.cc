#include "tarnwick/base/ego/problem/controls.h"

#include <cmath>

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

}  // namespace tarnwick::ego
