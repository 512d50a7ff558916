/*
 * Converts a constraint's stored, driver-scaled bounds into physical per-entry bounds and checks
 * them. An equals entry yields one target used as both lower and upper. Otherwise lower and upper
 * are unscaled separately, and values at the absent-bound sentinels become infinities.
 * check_constraint_bounds builds on response_bounds and labels each entry name[i], or name alone
 * when size is 1. It throws ValueError for NaN, crossed or unmeetable bounds.
 */
#include "tarnwick/base/ego/problem/response_bounds.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/numeric.h"
#include "tarnwick/base/ego/problem/scaling.h"

namespace tarnwick::ego {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Broadcasts the field's array to size flat entries.
Eigen::VectorXd stored_values(const MetaField& field, std::string_view key, Eigen::Index size) {
  return broadcast_flat(field_array(field, key), size);
}

// A bound at infinity on its closed side (OpenMDAO stores an infinite bound
// as +-1e30): every analysed design would count as infeasible.
ValueError unmeetable(const std::string& label, std::string_view side, double bound) {
  return ValueError(fmt::format("Constraint '{}' has an infinite {} bound ({}), which no value can meet.", label,
                                side, format_g(bound, 12)));
}

}  // namespace

ResponseBounds response_bounds(const VariableMeta& meta, Eigen::Index size) {
  if (meta.equals.present()) {
    const Eigen::VectorXd stored = stored_values(meta.equals, "equals", size);
    // Equality targets skip the sentinel mapping, so a target at sentinel magnitude survives and
    // is rejected later as unmeetable.
    const Eigen::VectorXd target = physical_bounds(stored, metadata_scaling(meta, size));
    return {target, target};
  }
  const Eigen::VectorXd stored_lower = stored_values(meta.lower, "lower", size);
  const Eigen::VectorXd stored_upper = stored_values(meta.upper, "upper", size);
  const ScalingPair scaling = metadata_scaling(meta, size);
  ResponseBounds bounds{physical_bounds(stored_lower, scaling), physical_bounds(stored_upper, scaling)};
  // Unscaling comes before the sentinel test, so absence is judged in physical units: a lower
  // bound at or below kAbsentLowerBound becomes -inf, and an upper bound at or above
  // kAbsentUpperBound becomes +inf.
  for (double& lower : bounds.lower)
    if (lower <= kAbsentLowerBound) lower = -kInfinity;
  for (double& upper : bounds.upper)
    if (upper >= kAbsentUpperBound) upper = kInfinity;
  return bounds;
}

void check_constraint_bounds(const VariableMeta& meta, Eigen::Index size) {
  const ResponseBounds bounds = response_bounds(meta, size);
  const bool equality = meta.equals.present();
  for (Eigen::Index i = 0; i < size; ++i) {
    const std::string label = size == 1 ? meta.name : fmt::format("{}[{}]", meta.name, i);
    const double lower = bounds.lower(i), upper = bounds.upper(i);
    if (equality) {
      if (std::isnan(lower)) throw ValueError(fmt::format("Constraint '{}' has a NaN equals bound.", label));
      // An equality target at or beyond the absent-bound magnitude, on either side, cannot be met.
      if (std::abs(lower) >= kAbsentUpperBound) throw unmeetable(label, "equals", lower);
      continue;
    }
    if (std::isnan(lower)) throw ValueError(fmt::format("Constraint '{}' has a NaN lower bound.", label));
    if (std::isnan(upper)) throw ValueError(fmt::format("Constraint '{}' has a NaN upper bound.", label));
    // Bounds crossed by no more than isclose's tolerance pass as equal.
    if (lower > upper && !isclose(lower, upper))
      throw ValueError(fmt::format("Constraint '{}' has its lower bound {} above its upper bound {}.", label,
                                   format_g(lower, 12), format_g(upper, 12)));
    // At infinity on the open side (-inf below, inf above) a bound is absent.
    if (lower >= kAbsentUpperBound) throw unmeetable(label, "lower", lower);
    // A lower bound at or above kAbsentUpperBound, or an upper bound at or below
    // kAbsentLowerBound, was not mapped to an absent side by response_bounds and leaves no
    // feasible value.
    if (upper <= kAbsentLowerBound) throw unmeetable(label, "upper", upper);
  }
}

}  // namespace tarnwick::ego
