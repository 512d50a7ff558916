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

// e_i = c(x_i, point) - 1 for every training row x_i, computed as expm1 of
// the exponent: accurate where the correlations are close to 1. point: d
// entries.
void point_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                              const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& e);

// R_ij = c(x_i, points_j): n x m, one column per point. points: m x d.
Eigen::MatrixXd cross_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                                  const Eigen::MatrixXd& points);

}  // namespace tarnwick::ego
