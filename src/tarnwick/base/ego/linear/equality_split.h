#pragma once
// Adoption of a recovered affine model, with the split of its rows into
// equality rows (both bounds finite and close, lower tested against upper)
// and inequality rows.

#include <Eigen/Dense>

#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

// Stores affine in linear.affine. When some row is an equality row, stores
// those rows, in row order, as linear.equality_matrix and derives the
// equality reduction (initialize_equality_reduction, whose errors pass
// through with the model already stored); otherwise every one of the n
// coordinates (one per entry of design_ranges, the ranges of their bounds)
// is independent and equality_matrix is left as it was.
void adopt_affine_model(LinearModel& linear, AffineModel affine, const Eigen::VectorXd& design_ranges);

}  // namespace tarnwick::ego
