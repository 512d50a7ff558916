/*
 * Fills Gaussian correlation matrices and vectors in place. training_distances and
 * squared_distances sum the theta-weighted squared differences. The public functions then
 * exponentiate those sums, either as the correlation itself or, through expm1, as its difference
 * from 1. Each output argument is resized here, so callers may pass an empty one.
 */
#include "tarnwick/base/ego/surrogate/gaussian_correlation.h"

#include <cmath>

namespace tarnwick::ego {

namespace {

// The weighted squared distances sum_l theta_l (x_il - x_jl)^2 in the upper
// triangle of `matrix` (zero elsewhere), one coordinate at a time so that the
// inner loop runs down contiguous columns.
void training_distances(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, Eigen::MatrixXd& matrix) {
  const Eigen::Index n = x.rows();
  // setZero also resizes the matrix to n x n, so the diagonal and lower triangle start at 0 and
  // stay 0 here.
  matrix.setZero(n, n);
  for (Eigen::Index l = 0; l < x.cols(); ++l) {
    const double weight = theta(l);
    const double* column = x.col(l).data();
    for (Eigen::Index j = 1; j < n; ++j) {
      double* target = matrix.col(j).data();
      const double xj = column[j];
      for (Eigen::Index i = 0; i < j; ++i) {
        const double difference = column[i] - xj;
        // Only entries with i < j are written; the callers mirror them into the lower triangle.
        target[i] += weight * difference * difference;
      }
    }
  }
}

// s_i = sum_l theta_l (x_il - point_l)^2.
void squared_distances(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                       const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& s) {
  s.setZero(x.rows());
  for (Eigen::Index l = 0; l < x.cols(); ++l) {
    s.array() += theta(l) * (x.col(l).array() - point(l)).square();
  }
}

}  // namespace

void training_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget,
                          Eigen::MatrixXd& correlation) {
  training_distances(x, theta, correlation);
  for (Eigen::Index j = 0; j < correlation.cols(); ++j) {
    for (Eigen::Index i = 0; i < j; ++i) {
      // The loop reads only the upper triangle and writes the mirror below it, which it never
      // reads again.
      const double value = std::exp(-correlation(i, j));
      correlation(i, j) = value;
      correlation(j, i) = value;
    }
    // A point's distance to itself is 0 and exp(0) is 1, so the diagonal is 1 plus the nugget.
    correlation(j, j) = 1.0 + nugget;
  }
}

void training_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget,
                                 Eigen::MatrixXd& excess) {
  training_distances(x, theta, excess);
  for (Eigen::Index j = 0; j < excess.cols(); ++j) {
    for (Eigen::Index i = 0; i < j; ++i) {
      // expm1 keeps small distances accurate: d = 1e-10 gives about -1e-10, where exp(-d) - 1
      // would lose digits to cancellation.
      const double value = std::expm1(-excess(i, j));
      excess(i, j) = value;
      excess(j, i) = value;
    }
    excess(j, j) = nugget;
  }
}

void point_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                              const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& e) {
  squared_distances(x, theta, point, e);
  for (Eigen::Index i = 0; i < e.size(); ++i) e(i) = std::expm1(-e(i));
}

}  // namespace tarnwick::ego
