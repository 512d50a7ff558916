/*
 * Turns OpenMDAO driver-scaling metadata into per-entry scaler and adder arrays, and refuses
 * factors that cannot be inverted. It maps stored bounds back to physical units, leaving the exact
 * ±1e30 sentinels untouched. It also scales and unscales the optimizer's design vectors with the
 * model's stored factors, broadcasting both operands to a common length.
 */
#include "tarnwick/base/ego/problem/scaling.h"

#include <cmath>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// A missing or None field gives the neutral constant (1 for a scaler, 0 for an adder); anything
// else goes through NumPy-style broadcasting, which may throw a shape error.
Eigen::VectorXd field_or(const MetaField& field, Eigen::Index size, double fallback) {
  if (!field.present()) return Eigen::VectorXd::Constant(size, fallback);
  return broadcast_flat(field.value, size);
}

}  // namespace

ScalingPair metadata_scaling(const VariableMeta& meta, Eigen::Index size) {
  ScalingPair scaling{field_or(meta.total_scaler, size, 1.0), field_or(meta.total_adder, size, 0.0)};
  // The scaler test runs first, so a zero scaler combined with an infinite adder reports the
  // scaler message.
  if (!scaling.scaler.allFinite() || (scaling.scaler.array() == 0.0).any())
    throw ValueError("OpenMDAO driver scalers must be finite and nonzero.");
  if (!scaling.adder.allFinite()) throw ValueError("OpenMDAO driver adders must be finite.");
  return scaling;
}

Eigen::VectorXd physical_bounds(const Eigen::VectorXd& stored, const ScalingPair& scaling) {
  Eigen::VectorXd physical = stored;
  for (Eigen::Index i = 0; i < stored.size(); ++i)
    if (std::abs(stored(i)) != kUnscaledBoundMagnitude)
      physical(i) = stored(i) / scaling.scaler(i) - scaling.adder(i);
  return physical;
}

Eigen::VectorXd EgoOptimizer::scale_internal_design(const Eigen::VectorXd& x) const {
  const Eigen::Index n = broadcast_length(x.size(), model.x_adder.size());
  // Forward direction: (x + adder) * scaler, elementwise after both sides are spread to the
  // broadcast length; unscale_internal_design below is its inverse.
  return (spread(x, n) + spread(model.x_adder, n)).cwiseProduct(spread(model.x_scaler, n));
}

Eigen::VectorXd EgoOptimizer::unscale_internal_design(const Eigen::VectorXd& x_scaled) const {
  const Eigen::Index n = broadcast_length(x_scaled.size(), model.x_scaler.size());
  return spread(x_scaled, n).cwiseQuotient(spread(model.x_scaler, n)) - spread(model.x_adder, n);
}

}  // namespace tarnwick::ego
