#include "tarnwick/base/ego/problem/response_bounds.h"

#include <limits>
#include <string_view>

#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/scaling.h"

namespace tarnwick::ego {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

Eigen::VectorXd stored_values(const MetaField& field, std::string_view key, Eigen::Index size) {
  return broadcast_flat(field_array(field, key), size);
}

}  // namespace

ResponseBounds response_bounds(const VariableMeta& meta, Eigen::Index size) {
  if (meta.equals.present()) {
    const Eigen::VectorXd stored = stored_values(meta.equals, "equals", size);
    const Eigen::VectorXd target = physical_bounds(stored, metadata_scaling(meta, size));
    return {target, target};
  }
  const Eigen::VectorXd stored_lower = stored_values(meta.lower, "lower", size);
  const Eigen::VectorXd stored_upper = stored_values(meta.upper, "upper", size);
  const ScalingPair scaling = metadata_scaling(meta, size);
  ResponseBounds bounds{physical_bounds(stored_lower, scaling), physical_bounds(stored_upper, scaling)};
  for (double& lower : bounds.lower)
    if (lower <= kAbsentLowerBound) lower = -kInfinity;
  for (double& upper : bounds.upper)
    if (upper >= kAbsentUpperBound) upper = kInfinity;
  return bounds;
}

}  // namespace tarnwick::ego
