#pragma once
// Which recorded sample is the optimum.

#include <cstddef>
#include <optional>

#include "tarnwick/base/ego/evaluation/evaluation.h"

namespace tarnwick::ego {

// The position of the actually feasible sample of least objective; of equal
// objectives the earliest recorded. Absent when no sample is feasible.
std::optional<std::size_t> best_feasible_sample(const SampleHistory& samples);

}  // namespace tarnwick::ego
