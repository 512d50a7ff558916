#pragma once
// The anisotropic Gaussian correlation of the Kriging model,
//   c(a, b) = exp(-sum_l theta_l (a_l - b_l)^2),
// on standardized inputs.

#include <Eigen/Dense>

namespace tarnwick::ego {

// Training correlation R = C + nugget * I, C_ij = c(x_i, x_j), written into
// `correlation` (n x n, both triangles). x: n x d; theta: d entries.
void training_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget,
                          Eigen::MatrixXd& correlation);

// The excess E = R - 1 1' of the training correlation: E_ij = c(x_i, x_j) - 1
// from expm1, E_ii = nugget. Written into `excess` (n x n, both triangles).
void training_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget,
                                 Eigen::MatrixXd& excess);

// e_i = c(x_i, point) - 1 for every training row x_i, computed as expm1 of
// the exponent: accurate where the correlations are close to 1. point: d
// entries.
void point_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                              const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& e);

}  // namespace tarnwick::ego
