// Kriging: the predictions of a trained model. In standardized units z, with
// r the correlations of z with the training designs:
//   mean     = beta + r' weights
//   variance = sigma2 (1 - r'R^-1 r + u^2 / 1'R^-1 1),  u = 1'R^-1 r - 1,
// and dr_i/dz_l = -2 theta_l (z_l - x_il) r_i. Physical values follow from
// y = offset + scale * y_standard and z = (x - x_offset) / x_scale.
//
// The mean is computed from e = r - 1 = expm1(-distance) as
//   mean = beta + e' weights,
// since 1' weights = 1'R^-1 y - beta 1'R^-1 1 = 0 for any factored R: the
// sum the solves leave is their round-off (against a high-precision
// reference, dropping it was as accurate as keeping it, and better on the
// worst fit). A smooth fit has small theta: every r_i is close to 1 while the
// weights are large and of both signs, so the plain r' weights loses most of
// its digits to cancellation and the mean jitters between nearby designs;
// only the small e varies here. The mean gradient is the exact derivative of
// this sum: d e_i/dz = d r_i/dz brings back 1' weights and x' weights,
// constants of the fit.
//
// The variance has the same trouble in 1 - r'R^-1 r, and the same cure:
// ordinary Kriging does not change when a constant is added to the
// correlation (its weights sum to 1, so the constant cancels from the
// prediction error), so it works with E = R - 1 1' and e alone. On the
// complement of 1 the two are the same matrix (Q'E Q = Q'R Q, positive
// definite), but built from expm1 it keeps the digits R loses to its large
// constant part, and it lacks R's dominant direction 1. With Q the last
// n - 1 columns of the reflection H (H 1 = -sqrt(n) e_1), the Kriging weights
// are
//   lambda = 1/n + Q alpha,  (Q'E Q) alpha = Q'(e - E 1/n),
// the multiplier mu = (1'e - 1'E lambda) / n, and
//   variance = sigma2 (-lambda'e - mu),
// equal in exact arithmetic to the form above. Its gradient is
// -2 sigma2 lambda' dr/dz: lambda is optimal, so its own change drops out.

#include <fmt/format.h>

#include <algorithm>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/surrogate/gaussian_correlation.h"
#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego {

// Values go one design at a time through the arithmetic of predict_point:
// a design gets the same mean alone, in a batch and from the one-pass
// prediction the search uses.
Eigen::MatrixXd Kriging::predict_values(const Eigen::MatrixXd& x) const {
  const Eigen::MatrixXd z = standardized_points(x);
  const KrigingFactor& f = fit();
  Eigen::MatrixXd result(z.rows(), 1);
  Eigen::VectorXd e;
  for (Eigen::Index j = 0; j < z.rows(); ++j) {
    point_correlation_excess(x_standard_, f.theta, z.row(j).transpose(), e);
    result(j, 0) = output_offset_ + output_scale_ * standard_mean(e);
  }
  return result;
}

Eigen::MatrixXd Kriging::predict_variances(const Eigen::MatrixXd& x) const {
  const Eigen::MatrixXd z = standardized_points(x);
  const KrigingFactor& f = fit();
  Eigen::MatrixXd result(z.rows(), 1);
  Eigen::VectorXd e, weights;
  for (Eigen::Index j = 0; j < z.rows(); ++j) {
    point_correlation_excess(x_standard_, f.theta, z.row(j).transpose(), e);
    result(j, 0) = output_scale_ * output_scale_ * std::max(standard_variance(e, weights), 0.0);
  }
  return result;
}

Eigen::MatrixXd Kriging::predict_derivatives(const Eigen::MatrixXd& x, int k) const {
  const Eigen::MatrixXd z = standardized_points(x);
  if (k < 0 || k >= z.cols()) {
    throw ValueError(fmt::format("Kriging derivative coordinate must lie in [0, {}); got {}.", z.cols(), k));
  }
  const KrigingFactor& f = fit();
  Eigen::MatrixXd result(z.rows(), 1);
  Eigen::VectorXd zj, e, t;
  for (Eigen::Index j = 0; j < z.rows(); ++j) {
    zj = z.row(j).transpose();
    point_correlation_excess(x_standard_, f.theta, zj, e);
    result(j, 0) = output_scale_ / input_.scale(k) * standard_mean_slope(zj, e, t)(k);
  }
  return result;
}

Eigen::MatrixXd Kriging::predict_variance_gradient(const Eigen::MatrixXd& x) const {
  if (x.rows() != 1) {
    throw ValueError(fmt::format("Kriging variance gradient takes one design; got {} rows.", x.rows()));
  }
  standardized_points(x);
  return predict_point(x.row(0).transpose()).variance_gradient;
}

namespace {

// Scratch vectors of the one-design predictions, one set per thread: a
// search's many predictions allocate nothing but their results.
struct PointWorkspace {
  Eigen::VectorXd z, e, lambda, weighted;
};

// x <- H x for the reflection H = I - 2 v v' / v'v.
void reflect(const Eigen::VectorXd& v, Eigen::VectorXd& x) { x -= (2.0 * v.dot(x) / v.squaredNorm()) * v; }

PointWorkspace& point_workspace() {
  thread_local PointWorkspace workspace;
  return workspace;
}

}  // namespace

void Kriging::point_correlations(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::VectorXd& z,
                                 Eigen::VectorXd& e) const {
  const KrigingFactor& f = fit();
  if (x.size() != xlimits_.rows()) {
    throw ValueError(fmt::format("Kriging prediction designs must have {} columns; got {}.", xlimits_.rows(), x.size()));
  }
  z = (x.transpose() - input_.offset).cwiseQuotient(input_.scale).transpose();
  point_correlation_excess(x_standard_, f.theta, z, e);
}

double Kriging::standard_mean(const Eigen::VectorXd& e) const {
  const KrigingFactor& f = fit();
  return f.beta + e.dot(f.weights);
}

// With r = 1 + e: sum_i w_i r_i = 1'w + sum(e o w), x' (r o w) = x'w + x' (e o w).
Eigen::VectorXd Kriging::standard_mean_slope(const Eigen::VectorXd& z, const Eigen::VectorXd& e,
                                             Eigen::VectorXd& t) const {
  const KrigingFactor& f = fit();
  t = e.cwiseProduct(f.weights);
  Eigen::VectorXd moment = f.weights_moment;
  moment.noalias() += x_standard_.transpose() * t;
  return standard_slope(z, f.weights_sum + t.sum(), moment);
}

Eigen::VectorXd Kriging::standard_slope(const Eigen::VectorXd& z, double total, const Eigen::VectorXd& moment) const {
  return (-2.0 * fit().theta.array() * (z.array() * total - moment.array())).matrix();
}

// dz_l/dx_l = 1 / x_scale_l.
Eigen::VectorXd Kriging::physical_slope(const Eigen::VectorXd& slope, double factor) const {
  return (factor * slope.array() / input_.scale.transpose().array()).matrix();
}

double Kriging::standard_variance(const Eigen::VectorXd& e, Eigen::VectorXd& weights) const {
  const KrigingFactor& f = fit();
  const Eigen::Index n = e.size();
  weights = e - f.excess_means;
  reflect(f.reflector, weights);
  weights(0) = 0.0;
  auto alpha = weights.tail(n - 1);
  f.complement_lower.triangularView<Eigen::Lower>().solveInPlace(alpha);
  f.complement_lower.triangularView<Eigen::Lower>().transpose().solveInPlace(alpha);
  reflect(f.reflector, weights);
  weights.array() += 1.0 / double(n);
  const double mu = e.mean() - f.excess_means.dot(weights);
  return f.sigma2 * (-weights.dot(e) - mu);
}

MeanPrediction Kriging::predict_mean_point(const Eigen::Ref<const Eigen::VectorXd>& x) const {
  PointWorkspace& w = point_workspace();
  point_correlations(x, w.z, w.e);
  MeanPrediction result;
  result.mean = output_offset_ + output_scale_ * standard_mean(w.e);
  result.mean_gradient = physical_slope(standard_mean_slope(w.z, w.e, w.weighted), output_scale_);
  return result;
}

PointPrediction Kriging::predict_point(const Eigen::Ref<const Eigen::VectorXd>& x) const {
  PointWorkspace& w = point_workspace();
  point_correlations(x, w.z, w.e);
  const KrigingFactor& f = fit();
  const double variance = standard_variance(w.e, w.lambda);

  PointPrediction result;
  result.mean = output_offset_ + output_scale_ * standard_mean(w.e);
  result.mean_gradient = physical_slope(standard_mean_slope(w.z, w.e, w.weighted), output_scale_);
  const double squared_scale = output_scale_ * output_scale_;
  if (variance > 0.0) {
    result.variance = squared_scale * variance;
    // d variance/dz = -2 sigma2 lambda' dr/dz, with r = 1 + e.
    w.weighted = (w.e.array() + 1.0) * w.lambda.array();
    const Eigen::VectorXd slope = standard_slope(w.z, w.weighted.sum(), (x_standard_.transpose() * w.weighted).eval());
    result.variance_gradient = physical_slope(slope, -2.0 * f.sigma2 * squared_scale);
  } else {
    result.variance = 0.0;
    result.variance_gradient = Eigen::VectorXd::Zero(x.size());
  }
  return result;
}

}  // namespace tarnwick::ego
