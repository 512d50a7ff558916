#include "tarnwick/base/ego/evaluation/affine_departure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarnwick/base/ego/linear/product_shape.h"
#include "tarnwick/base/ego/problem/constraint_tolerance.h"

namespace tarnwick::ego {

namespace {

constexpr double kRoundingUlps = 64.0;

// The smaller allowance of the row's finite bounds; infinity without one.
double row_allowance(const AffineModel& affine, Eigen::Index row, double relative_tol) {
  double allowance = std::numeric_limits<double>::infinity();
  for (const double bound : {affine.lower(row), affine.upper(row)})
    if (std::isfinite(bound)) allowance = std::min(allowance, constraint_tolerance(bound, relative_tol));
  return allowance;
}

}  // namespace

std::vector<AffineDeparture> affine_departures(
    const AffineModel& affine, const Eigen::VectorXd& x,
    const std::vector<std::pair<std::string, Eigen::VectorXd>>& linear_values, double relative_tol) {
  Eigen::Index rows = 0;
  for (const auto& [name, values] : linear_values) rows += values.size();
  if (rows != affine.offset.size()) return {};
  require_product_shape(affine.matrix, x);

  const Eigen::VectorXd predicted = affine.matrix * x + affine.offset;
  // The rounding of the prediction and of the model's own sum, which on
  // rows far larger than their bounds exceeds any allowance at the bound.
  const Eigen::VectorXd rounding =
      kRoundingUlps * std::numeric_limits<double>::epsilon() *
      (affine.matrix.cwiseAbs() * x.cwiseAbs() + affine.offset.cwiseAbs());
  std::vector<AffineDeparture> departures;
  Eigen::Index first_row = 0;
  for (const auto& [name, values] : linear_values) {
    for (Eigen::Index entry = 0; entry < values.size(); ++entry) {
      const Eigen::Index row = first_row + entry;
      const double allowance = row_allowance(affine, row, relative_tol);
      if (std::abs(values(entry) - predicted(row)) > allowance + rounding(row)) {
        departures.push_back({name, entry, values(entry), predicted(row), allowance});
        break;  // one per constraint
      }
    }
    first_row += values.size();
  }
  return departures;
}

}  // namespace tarnwick::ego
