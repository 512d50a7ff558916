#pragma once
// The enhanced stochastic evolutionary (ESE) algorithm of Jin, Chen and
// Sudjianto (2005) for the phi_p criterion of a Latin hypercube,
//
//   phi_p(X) = (sum over pairs i < j of d_ij^-p)^(1/p),  p = 10,
//
// with d_ij the Euclidean distance of rows i and j; smaller is better spread.
// Inner loop i (of `inner_loop`): J exchanges of two random entries of column
// i mod dimension, each tried on the current design; the best is accepted
// when it worsens phi_p by at most T times a uniform number. Outer loop: T
// adapts to the rates of acceptance and improvement. Every exchange keeps
// each column's values, so the Latin property of the start survives.

#include <Eigen/Dense>

#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {

struct EseSettings {
  int exchanges_per_step = 20;  ///< J
  int outer_loop = 0;           ///< min(floor(1.5 dimension), 30) when 0
  int inner_loop = 0;           ///< min(20 dimension, 100) when 0
  double p = 10.0;
  double initial_threshold_factor = 0.005;  ///< T0 = factor * phi_p(start)
  double improvement_tol = 1e-3;            ///< outer-loop improvement of the best phi_p

  // The loop counts of a design with `dimension` columns.
  static EseSettings for_dimension(Eigen::Index dimension);
};

double phi_p(const Eigen::MatrixXd& points, double p);

// The best design found from `start` (rows are points).
Eigen::MatrixXd enhanced_stochastic_evolution(const Eigen::MatrixXd& start, RandomStream& stream,
                                              const EseSettings& settings);

}  // namespace tarnwick::ego
