#pragma once
// The physical bounds of a constraint's flattened response.

#include <Eigen/Dense>

#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

// lower and upper, size entries each, in physical response units.
// An open side is an IEEE infinity; an equality holds its target in both.
// Nothing orders the two arrays.
struct ResponseBounds {
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;
};

// Bounds at or beyond these (after unscaling) mark an absent bound.
inline constexpr double kAbsentLowerBound = -1e20;
inline constexpr double kAbsentUpperBound = 1e20;

// The response bounds of one constraint. A present "equals" (even 0.0) is
// the target of an equality and is not subject to the absent-bound
// thresholds; otherwise "lower" and "upper" are read (KeyError when one is
// missing, NaN entries when one is None). Every stored value is first
// unscaled with the constraint's own driver scaling (physical_bounds), so the
// scaling errors of metadata_scaling can arise here too.
ResponseBounds response_bounds(const VariableMeta& meta, Eigen::Index size);

// ValueError for bounds of a constraint that cannot be read or met, in
// physical units: a NaN lower, upper or equals entry, a lower bound above
// its upper bound beyond NumPy's isclose (closer bounds are an equality, as
// the linear rows take them), and a bound at infinity on the side where it
// leaves no value: a lower bound at kAbsentUpperBound or above, an upper
// bound at kAbsentLowerBound or below, a target of that magnitude (OpenMDAO
// stores lower=inf as 1e30, equals=-inf as -1e30). The entry is named as the
// reports name it: the constraint's name (its alias where it has one), with
// the entry's flat index past one entry.
void check_constraint_bounds(const VariableMeta& meta, Eigen::Index size);

}  // namespace tarnwick::ego
