#pragma once

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// Raises ValueError with the message of the first control out of range.
// seed is not tested; a NaN tolerance passes (every test is a comparison).
void validate_controls(const Controls& controls);

}  // namespace tarnwick::ego
