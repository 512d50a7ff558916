// Kriging: the predictions of a trained model. In standardized units z, with
// r the correlations of z with the training designs and L the Cholesky factor:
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
// The variance keeps its plain form: written with e it becomes
// (1 - b'c)^2 / 1'R^-1 1 - 1 - |c|^2 (b = L^-1 1, c = L^-1 e), which cancels
// at least as badly.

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
  const Eigen::MatrixXd whitened =
      f.lower.triangularView<Eigen::Lower>().solve(cross_correlation(x_standard_, f.theta, z));
  Eigen::MatrixXd result(z.rows(), 1);
  for (Eigen::Index j = 0; j < z.rows(); ++j) {
    const double u = f.whitened_ones.dot(whitened.col(j)) - 1.0;
    const double variance = f.sigma2 * (1.0 - whitened.col(j).squaredNorm() + u * u / f.ones_precision);
    result(j, 0) = output_scale_ * output_scale_ * std::max(variance, 0.0);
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
  Eigen::VectorXd z, e, r, whitened, solved, weighted;
};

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

double Kriging::standard_variance(Eigen::VectorXd& whitened) const {
  const KrigingFactor& f = fit();
  f.lower.triangularView<Eigen::Lower>().solveInPlace(whitened);
  const double u = f.whitened_ones.dot(whitened) - 1.0;
  return f.sigma2 * (1.0 - whitened.squaredNorm() + u * u / f.ones_precision);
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
  w.r = w.e.array() + 1.0;
  w.whitened = w.r;
  const double variance = standard_variance(w.whitened);  // w.whitened = L^-1 r
  const double u = f.whitened_ones.dot(w.whitened) - 1.0;

  PointPrediction result;
  result.mean = output_offset_ + output_scale_ * standard_mean(w.e);
  result.mean_gradient = physical_slope(standard_mean_slope(w.z, w.e, w.weighted), output_scale_);
  const double squared_scale = output_scale_ * output_scale_;
  if (variance > 0.0) {
    result.variance = squared_scale * variance;
    // d variance/dz_l = 2 sigma2 (dr_l)'(u R^-1 1 / 1'R^-1 1 - R^-1 r).
    w.solved = w.whitened;
    f.lower.triangularView<Eigen::Lower>().transpose().solveInPlace(w.solved);  // R^-1 r
    w.solved = (u / f.ones_precision) * f.ones_solution - w.solved;
    w.weighted = w.r.cwiseProduct(w.solved);
    const Eigen::VectorXd slope =
        standard_slope(w.z, w.weighted.sum(), (x_standard_.transpose() * w.weighted).eval());
    result.variance_gradient = physical_slope(slope, 2.0 * f.sigma2 * squared_scale);
  } else {
    result.variance = 0.0;
    result.variance_gradient = Eigen::VectorXd::Zero(x.size());
  }
  return result;
}

}  // namespace tarnwick::ego
