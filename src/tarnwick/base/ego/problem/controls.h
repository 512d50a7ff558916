#pragma once

#include <optional>
#include <string>

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// Raises ValueError with the message of the first control out of range:
// each tolerance is tested for its sign first, then cstr_tol and ei_tol for
// being finite and ego_tol for not being NaN (an infinite ego_tol takes
// every reliable relative EI for low). seed is not tested.
void validate_controls(const Controls& controls);

// The infill search lets each nonlinear constraint pass a bound by half the
// post-check allowance, 0.5 * infill_postcheck_tol * max(|bound|, 1); an
// analysis is allowed only cstr_tol * max(|bound|, 1). The warning for
// controls where the first reaches the second, so that infill designs on an
// active nonlinear constraint are judged infeasible; absent otherwise and
// for a problem without nonlinear constraints, which the relaxation spares.
// It names the safe margin: cstr_tol at least 10 * ei_tol, the defaults'.
std::optional<std::string> tolerance_balance_warning(const Controls& controls, bool has_nonlinear_constraints);

}  // namespace tarnwick::ego
