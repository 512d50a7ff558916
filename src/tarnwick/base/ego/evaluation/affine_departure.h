#pragma once
// Where a linear constraint's analysed values disagree with the affine model.
//
// Linear constraints are judged by the affine model recovered at the
// baseline, never by their analysed values. When a constraint declared
// linear is not (or a declared partial derivative is wrong), the model
// predicts other values than the analyses give; this finds such constraints
// so that the user can be told.

#include <Eigen/Dense>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

// The first entry of one linear constraint that departs from the model.
struct AffineDeparture {
  std::string name;       ///< the constraint
  Eigen::Index entry = 0; ///< flat entry within the constraint
  double analysed = 0.0;
  double predicted = 0.0;
  double allowance = 0.0; ///< what the entry may depart by at its bound (its rounding aside)
};

// One departure per linear constraint with an entry whose analysed value
// differs from the affine model's prediction (matrix * x + offset) by more
// than the allowance a feasibility test grants at its bound,
// relative_tol * max(|bound|, 1), plus the rounding of a sum of the row's
// terms (64 ulps of |matrix| |x| + |offset|, which counts only on rows far
// larger than their bounds); a row with two finite bounds takes the smaller
// allowance, a row without a finite bound is not compared (no verdict
// depends on it).
//
// linear_values holds each linear constraint's analysed values in the
// model's row order (constraint order, flat entries). When their entries do
// not add up to the model's rows nothing is compared and the answer is empty.
std::vector<AffineDeparture> affine_departures(
    const AffineModel& affine, const Eigen::VectorXd& x,
    const std::vector<std::pair<std::string, Eigen::VectorXd>>& linear_values, double relative_tol);

}  // namespace tarnwick::ego
