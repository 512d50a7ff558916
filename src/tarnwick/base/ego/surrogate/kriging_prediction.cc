// Kriging: the predictions of a trained model. In standardized units z, with
// r the correlations of z with the training designs and L the Cholesky factor:
//   mean     = beta + r' weights
//   variance = sigma2 (1 - r'R^-1 r + u^2 / 1'R^-1 1),  u = 1'R^-1 r - 1,
// and dr_i/dz_l = -2 theta_l (z_l - x_il) r_i. Physical values follow from
// y = offset + scale * y_standard and z = (x - x_offset) / x_scale.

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
  Eigen::VectorXd r;
  for (Eigen::Index j = 0; j < z.rows(); ++j) {
    point_correlation(x_standard_, f.theta, z.row(j).transpose(), r);
    result(j, 0) = output_offset_ + output_scale_ * (f.beta + r.dot(f.weights));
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
  const Eigen::MatrixXd r = cross_correlation(x_standard_, f.theta, z);
  // sum_i w_i r_ij (z_jk - x_ik) = z_jk (r'w)_j - (r'(w o x_k))_j
  const Eigen::VectorXd weighted = r.transpose() * f.weights;
  const Eigen::VectorXd moment = r.transpose() * f.weights.cwiseProduct(x_standard_.col(k));
  const double factor = -2.0 * f.theta(k) * output_scale_ / input_.scale(k);
  return (factor * (z.col(k).cwiseProduct(weighted) - moment)).eval();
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
  Eigen::VectorXd z, r, whitened, solved, weighted;
};

PointWorkspace& point_workspace() {
  thread_local PointWorkspace workspace;
  return workspace;
}

}  // namespace

void Kriging::point_correlations(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::VectorXd& z,
                                 Eigen::VectorXd& r) const {
  const KrigingFactor& f = fit();
  if (x.size() != xlimits_.rows()) {
    throw ValueError(fmt::format("Kriging prediction designs must have {} columns; got {}.", xlimits_.rows(), x.size()));
  }
  z = (x.transpose() - input_.offset).cwiseQuotient(input_.scale).transpose();
  point_correlation(x_standard_, f.theta, z, r);
}

// factor * d(r'v)/dx: d/dz_l of r'v for a fixed vector v is
// -2 theta_l (z_l sum(t) - x_l' t) with t = r o v, and dz_l/dx_l = 1 / x_scale_l.
Eigen::VectorXd Kriging::physical_slope(const Eigen::VectorXd& z, const Eigen::VectorXd& r, const Eigen::VectorXd& v,
                                        double factor, Eigen::VectorXd& t) const {
  const KrigingFactor& f = fit();
  t = r.cwiseProduct(v);
  Eigen::VectorXd slope = z * t.sum();
  slope.noalias() -= x_standard_.transpose() * t;
  slope = factor * ((-2.0 * f.theta.cwiseProduct(slope)).array() * input_.scale.transpose().array().inverse()).matrix();
  return slope;
}

double Kriging::standard_variance(Eigen::VectorXd& whitened) const {
  const KrigingFactor& f = fit();
  f.lower.triangularView<Eigen::Lower>().solveInPlace(whitened);
  const double u = f.whitened_ones.dot(whitened) - 1.0;
  return f.sigma2 * (1.0 - whitened.squaredNorm() + u * u / f.ones_precision);
}

MeanPrediction Kriging::predict_mean_point(const Eigen::Ref<const Eigen::VectorXd>& x) const {
  PointWorkspace& w = point_workspace();
  point_correlations(x, w.z, w.r);
  const KrigingFactor& f = fit();
  MeanPrediction result;
  result.mean = output_offset_ + output_scale_ * (f.beta + w.r.dot(f.weights));
  result.mean_gradient = physical_slope(w.z, w.r, f.weights, output_scale_, w.weighted);
  return result;
}

PointPrediction Kriging::predict_point(const Eigen::Ref<const Eigen::VectorXd>& x) const {
  PointWorkspace& w = point_workspace();
  point_correlations(x, w.z, w.r);
  const KrigingFactor& f = fit();
  w.whitened = w.r;
  const double variance = standard_variance(w.whitened);  // w.whitened = L^-1 r
  const double u = f.whitened_ones.dot(w.whitened) - 1.0;

  PointPrediction result;
  result.mean = output_offset_ + output_scale_ * (f.beta + w.r.dot(f.weights));
  result.mean_gradient = physical_slope(w.z, w.r, f.weights, output_scale_, w.weighted);
  const double squared_scale = output_scale_ * output_scale_;
  if (variance > 0.0) {
    result.variance = squared_scale * variance;
    // d variance/dz_l = 2 sigma2 (dr_l)'(u R^-1 1 / 1'R^-1 1 - R^-1 r).
    w.solved = w.whitened;
    f.lower.triangularView<Eigen::Lower>().transpose().solveInPlace(w.solved);  // R^-1 r
    w.solved = (u / f.ones_precision) * f.ones_solution - w.solved;
    result.variance_gradient = physical_slope(w.z, w.r, w.solved, 2.0 * f.sigma2 * squared_scale, w.weighted);
  } else {
    result.variance = 0.0;
    result.variance_gradient = Eigen::VectorXd::Zero(x.size());
  }
  return result;
}

}  // namespace tarnwick::ego
