#pragma once
// Driver scaling: OpenMDAO's per-entry scaler and adder, with which
//   driver value = scaler * (physical value + adder)
//   physical     = driver value / scaler - adder.
// The system keeps every number physical; the driver-scaled form exists only
// at the boundary of the acquisition search.

#include <Eigen/Dense>

#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

// One scaler and one adder per flat entry of a variable or response.
// Invariant: every scaler entry is finite and non-zero, every adder entry
// finite, so the scaling can always be inverted.
struct ScalingPair {
  Eigen::VectorXd scaler;
  Eigen::VectorXd adder;
};

// The "total_scaler" / "total_adder" of meta broadcast to size entries (ones
// and zeros where the metadata give none). Both arrays are built before
// either is validated; the scaler is validated first. Throws NumPy's
// broadcasting ValueError for a bad shape, then
// "OpenMDAO driver scalers must be finite and nonzero." or
// "OpenMDAO driver adders must be finite.".
ScalingPair metadata_scaling(const VariableMeta& meta, Eigen::Index size);

// OpenMDAO stores lower, upper and equals driver-scaled, except the
// sentinels of bounds that were not given: exactly -1e30 or 1e30, never
// scaled. A bound that was given is always scaled, also an explicit +-1e30
// (with scaler -2, a lower bound of -1e30 is stored as 2e30).
inline constexpr double kUnscaledBoundMagnitude = 1e30;

// Stored (driver-scaled) bounds in physical units, entry by entry; the
// sentinels pass unchanged. stored and both scaling arrays have one size.
Eigen::VectorXd physical_bounds(const Eigen::VectorXd& stored, const ScalingPair& scaling);

}  // namespace tarnwick::ego
