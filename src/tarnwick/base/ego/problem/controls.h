#pragma once

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// Raises ValueError with the message of the first control out of range:
// each tolerance is tested for its sign first, then cstr_tol and ei_tol for
// being finite and ego_tol for not being NaN (an infinite ego_tol takes
// every reliable relative EI for low). seed is not tested.
void validate_controls(const Controls& controls);

}  // namespace tarnwick::ego
