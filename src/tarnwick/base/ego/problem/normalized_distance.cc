#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/broadcast.h"

namespace tarnwick::ego {

// Euclidean distance after dividing every coordinate by the width of its
// bound interval (never zero: close bounds make an entry fixed). Not
// normalised by the dimension and not clipped to the box; NaN entries give
// NaN, which is never "below" any threshold.
double EgoOptimizer::normalized_distance(const Eigen::VectorXd& first, const Eigen::VectorXd& second) const {
  const Eigen::VectorXd ranges = model.design_ranges();
  const Eigen::Index n = broadcast_length(broadcast_length(first.size(), second.size()), ranges.size());
  const Eigen::VectorXd difference = spread(first, n) - spread(second, n);
  return difference.cwiseQuotient(spread(ranges, n)).norm();
}

}  // namespace tarnwick::ego
