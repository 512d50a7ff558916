/*
 * Answers each prediction request by applying the model's per-design functions to every row of x,
 * and counts each request by kind. quadratic_surrogate fills those function fields with closures
 * that copy their coefficients by value, so the returned model does not depend on the caller's
 * vectors. Each prediction returns a column with one entry per row, except the variance gradient,
 * which reads only the first row.
 */
#include "support/fake_surrogate.h"

namespace tarnwick::ego::testing {

Eigen::MatrixXd FakeSurrogate::predict_values(const Eigen::MatrixXd& x) const {
  ++value_calls;
  Eigen::MatrixXd out(x.rows(), 1);
  for (Eigen::Index i = 0; i < x.rows(); ++i) out(i, 0) = mean(x.row(i).transpose());
  return out;
}

Eigen::MatrixXd FakeSurrogate::predict_variances(const Eigen::MatrixXd& x) const {
  ++variance_calls;
  Eigen::MatrixXd out(x.rows(), 1);
  for (Eigen::Index i = 0; i < x.rows(); ++i) out(i, 0) = variance(x.row(i).transpose());
  return out;
}

Eigen::MatrixXd FakeSurrogate::predict_derivatives(const Eigen::MatrixXd& x, int k) const {
  ++derivative_calls;
  Eigen::MatrixXd out(x.rows(), 1);
  // The full mean gradient is computed for each row, and only its entry k is kept.
  for (Eigen::Index i = 0; i < x.rows(); ++i) out(i, 0) = mean_gradient(x.row(i).transpose())(k);
  return out;
}

Eigen::MatrixXd FakeSurrogate::predict_variance_gradient(const Eigen::MatrixXd& x) const {
  ++variance_gradient_calls;
  // Only row 0 is read, so this returns the gradient for a single design. With w = 1, centre 0 and
  // x = (1, 2), the variance gradient is 2·1·(1, 2) = (2, 4).
  return variance_gradient(x.row(0).transpose());
}

std::shared_ptr<FakeSurrogate> quadratic_surrogate(double a, Eigen::VectorXd b, Eigen::VectorXd q, double v0, double w,
                                                   Eigen::VectorXd center) {
  auto model = std::make_shared<FakeSurrogate>();
  // An empty centre means the origin, sized to match b.
  if (center.size() == 0) center = Eigen::VectorXd::Zero(b.size());
  model->mean = [=](const Eigen::VectorXd& x) { return a + b.dot(x) + q.dot(x.cwiseAbs2()); };
  // Example: b = (1, 0), q = (1, 1) and x = (2, 3) give (1 + 4, 0 + 6) = (5, 6).
  model->mean_gradient = [=](const Eigen::VectorXd& x) -> Eigen::VectorXd { return b + 2.0 * q.cwiseProduct(x); };
  model->variance = [=](const Eigen::VectorXd& x) { return v0 + w * (x - center).squaredNorm(); };
  model->variance_gradient = [=](const Eigen::VectorXd& x) -> Eigen::VectorXd { return 2.0 * w * (x - center); };
  return model;
}

std::shared_ptr<FakeSurrogate> constant_surrogate(double value, Eigen::Index dimension) {
  // With zero linear and quadratic terms the mean is just a. Because v0 and w default to 0, the
  // variance is 0 everywhere.
  return quadratic_surrogate(value, Eigen::VectorXd::Zero(dimension), Eigen::VectorXd::Zero(dimension));
}

}  // namespace tarnwick::ego::testing
