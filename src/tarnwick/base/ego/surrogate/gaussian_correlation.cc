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

void point_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                       const Eigen::Ref<const Eigen::VectorXd>& point, Eigen::VectorXd& r) {
  r.setZero(x.rows());
  for (Eigen::Index l = 0; l < x.cols(); ++l) {
    r.array() += theta(l) * (x.col(l).array() - point(l)).square();
  }
  r = (-r.array()).exp();
}

Eigen::MatrixXd cross_correlation(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta,
                                  const Eigen::MatrixXd& points) {
  Eigen::MatrixXd result(x.rows(), points.rows());
  Eigen::VectorXd r;
  for (Eigen::Index j = 0; j < points.rows(); ++j) {
    point_correlation(x, theta, points.row(j).transpose(), r);
    result.col(j) = r;
  }
  return result;
}

}  // namespace tarnwick::ego
