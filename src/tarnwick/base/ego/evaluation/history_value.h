#pragma once
// The plain JSON form of a numeric value in a ledger record.

#include <nlohmann/json.hpp>

#include "tarnwick/base/ego/problem/ndarray.h"

namespace tarnwick::ego {

// A number when value has exactly one element, whatever its shape (a scalar,
// a one-entry vector, a 1x1 matrix); otherwise nested lists of numbers that
// follow the shape in row-major order ([] for no elements, [[], []] for a
// 2x0 value). Raises ValueError when the shape does not hold the values.
nlohmann::json serialize_history_value(const NdArray& value);

}  // namespace tarnwick::ego
