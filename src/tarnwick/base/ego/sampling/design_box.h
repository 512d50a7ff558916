#pragma once
// Whether a physical design lies in the design box, allowing a round-off
// excess of 1e-12 * max(1, |x_i|) per coordinate (the allowance follows the
// coordinate's own magnitude, not the bound's). Both ends inclusive; a NaN
// coordinate lies outside. A one-entry design spreads over every row, as
// NumPy would; any other length mismatch is NumPy's ValueError.

#include <Eigen/Dense>

namespace tarnwick::ego {

bool is_within_design_bounds(const Eigen::MatrixXd& xlimits, const Eigen::VectorXd& x);

}  // namespace tarnwick::ego
