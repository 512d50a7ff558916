#pragma once
// The linear constraints as the acquisition search sees them: in
// driver-scaled design coordinates z = x_scaler * (x + x_adder) and with
// each row multiplied by its constraint's absolute driver scaler s.
//
// For the scaled design z of a physical design x, row i reads
//   lower_i <= (matrix * z)_i <= upper_i   exactly when   l_i <= c_i(x) <= u_i,
// with matrix_ij = s_i * A_ij / x_scaler_j,
//      lower_i = s_i * (l_i - (b - A * x_adder)_i), and upper_i alike.
// Infinite bounds stay infinite with their sign; lower_i <= upper_i whenever
// l_i <= u_i, since s_i > 0.

#include <Eigen/Dense>
#include <optional>
#include <vector>

#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

struct ScaledLinearGroup {
  bool equality;           ///< rows whose physical bounds are finite and close
  Eigen::MatrixXd matrix;  ///< rows of the group, in row order, by n scaled coordinates
  Eigen::VectorXd lower;   ///< scaled bounds; an equality row may keep two close values
  Eigen::VectorXd upper;
};

// The equality group first, then the inequality group; a group without rows
// is left out, so no affine model gives an empty list. The equality test
// uses the physical bounds (isclose of lower against upper).
//
// Response scalers come from model.constraint_scalers of each linear
// constraint, joined in constraint order; they must give one scaler per
// affine row (ValueError otherwise, KeyError when a constraint has none).
std::vector<ScaledLinearGroup> driver_scaled_linear_constraints(const ProblemModel& model,
                                                                const std::optional<AffineModel>& affine);

}  // namespace tarnwick::ego
