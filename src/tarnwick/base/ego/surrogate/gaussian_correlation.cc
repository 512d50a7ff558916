#include "tarnwick/base/ego/surrogate/gaussian_correlation.h"

#include <cmath>

namespace tarnwick::ego {

void training_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget,
                          Eigen::MatrixXd& correlation) {
  const Eigen::Index n = x.rows();
  correlation.setZero(n, n);
  // Weighted squared distances in the upper triangle, one coordinate at a
  // time so that the inner loop runs down contiguous columns.
  for (Eigen::Index l = 0; l < x.cols(); ++l) {
    const double weight = theta(l);
    const double* column = x.col(l).data();
    for (Eigen::Index j = 1; j < n; ++j) {
      double* target = correlation.col(j).data();
      const double xj = column[j];
      for (Eigen::Index i = 0; i < j; ++i) {
        const double difference = column[i] - xj;
        target[i] += weight * difference * difference;
      }
    }
  }
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < j; ++i) {
      const double value = std::exp(-correlation(i, j));
      correlation(i, j) = value;
      correlation(j, i) = value;
    }
    correlation(j, j) = 1.0 + nugget;
  }
}

namespace {

// s_i = sum_l theta_l (x_il - point_l)^2.
void squared_distances(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                       const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& s) {
  s.setZero(x.rows());
  for (Eigen::Index l = 0; l < x.cols(); ++l) {
    s.array() += theta(l) * (x.col(l).array() - point(l)).square();
  }
}

}  // namespace

void point_correlation_excess(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                              const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& e) {
  squared_distances(x, theta, point, e);
  for (Eigen::Index i = 0; i < e.size(); ++i) e(i) = std::expm1(-e(i));
}

Eigen::MatrixXd cross_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                                  const Eigen::MatrixXd& points) {
  Eigen::MatrixXd result(x.rows(), points.rows());
  Eigen::VectorXd s;
  for (Eigen::Index j = 0; j < points.rows(); ++j) {
    squared_distances(x, theta, points.row(j).transpose(), s);
    result.col(j) = (-s.array()).exp();
  }
  return result;
}

}  // namespace tarnwick::ego
