/*
 * Fits ordinary Kriging at one theta and scores theta by the concentrated likelihood J.
 * factor_kriging and ConcentratedLikelihood::evaluate both build R, take its Cholesky factor and
 * pass it to fit_mean for beta and sigma2. factor_kriging then keeps the prediction weights and,
 * through factor_complement, a factor of the correlation excess on the complement of 1. evaluate
 * instead returns J and, on request, its gradient from add_gradient. A failed factorization or a
 * non-finite result gives an empty optional.
 */
#include "tarnwick/base/ego/surrogate/kriging_likelihood.h"

#include <cmath>
#include <numbers>

#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/surrogate/gaussian_correlation.h"

namespace tarnwick::ego {

namespace {

// The generalized least-squares constant mean on a factored R.
struct MeanFit {
  Eigen::VectorXd whitened_ones;      ///< L^-1 1
  Eigen::VectorXd whitened_residual;  ///< L^-1 (y - beta 1)
  double ones_precision = 0.0;        ///< 1'R^-1 1
  double beta = 0.0;
  // Divided by n, not n - 1: the maximum-likelihood variance that J uses.
  double sigma2 = 0.0;
};

// Uses L alone. With a = L^-1 1 and b = L^-1 y, a'b = 1'R^-1 y and a'a = 1'R^-1 1, so beta costs
// two triangular solves. Subtracting beta a from b then yields L^-1 (y - beta 1) without a third
// solve.
MeanFit fit_mean(const Eigen::LLT<Eigen::MatrixXd>& cholesky, const Eigen::VectorXd& y) {
  const auto lower = cholesky.matrixL();
  MeanFit fit;
  fit.whitened_ones = lower.solve(Eigen::VectorXd::Ones(y.size()));
  fit.whitened_residual = lower.solve(y);
  fit.ones_precision = fit.whitened_ones.squaredNorm();
  fit.beta = fit.whitened_ones.dot(fit.whitened_residual) / fit.ones_precision;
  fit.whitened_residual -= fit.beta * fit.whitened_ones;
  fit.sigma2 = fit.whitened_residual.squaredNorm() / double(y.size());
  return fit;
}

// The variance's factorization on the complement of 1; false when it fails.
bool factor_complement(const Eigen::MatrixXd& x, const Eigen::VectorXd& theta, double nugget, KrigingFactor& factor) {
  const Eigen::Index n = x.rows();
  Eigen::MatrixXd excess;
  training_correlation_excess(x, theta, nugget, excess);
  factor.excess_means = excess.rowwise().mean();
  factor.reflector = Eigen::VectorXd::Ones(n);
  // Since v'1 = n + sqrt(n) and v'v = 2n + 2 sqrt(n), H 1 = 1 - v = -sqrt(n) e_1. For n = 4, v =
  // (3, 1, 1, 1) and H 1 = (-2, 0, 0, 0).
  factor.reflector(0) += std::sqrt(double(n));
  // H E H = E - v p' - p v' with p = tau E v - (tau^2 / 2)(v'E v) v, tau = 2 / v'v.
  const Eigen::VectorXd& v = factor.reflector;
  const double tau = 2.0 / v.squaredNorm();
  const Eigen::VectorXd ev = excess * v;
  const Eigen::VectorXd p = tau * ev - (0.5 * tau * tau * v.dot(ev)) * v;
  // Two rank-one updates apply H on both sides in O(n^2) without forming H.
  excess.noalias() -= v * p.transpose();
  excess.noalias() -= p * v.transpose();
  // Only the trailing n - 1 block, Q'E Q, is factored; row and column 0 belong to the direction of
  // 1 and are left aside.
  Eigen::LLT<Eigen::MatrixXd> cholesky(excess.bottomRightCorner(n - 1, n - 1));
  if (cholesky.info() != Eigen::Success) return false;
  factor.complement_lower = cholesky.matrixL();
  return true;
}

double log_determinant(const Eigen::LLT<Eigen::MatrixXd>& cholesky) {
  // matrixLLT holds L in its lower triangle, so log det R = 2 sum log L_ii without forming det R,
  // which for an ill-conditioned R can fall below the smallest double.
  return 2.0 * cholesky.matrixLLT().diagonal().array().log().sum();
}

}  // namespace

std::optional<KrigingFactor> factor_kriging(const Eigen::MatrixXd& x, const Eigen::VectorXd& y,
                                            const Eigen::VectorXd& theta, double nugget) {
  check_for_interrupt();
  Eigen::MatrixXd correlation;
  training_correlation(x, theta, nugget, correlation);
  Eigen::LLT<Eigen::MatrixXd> cholesky(correlation);
  if (cholesky.info() != Eigen::Success) return std::nullopt;
  const MeanFit mean = fit_mean(cholesky, y);
  // Unlike evaluate, a sigma2 of exactly 0 passes here; only a non-finite beta or sigma2 rejects
  // theta.
  if (!std::isfinite(mean.beta) || !std::isfinite(mean.sigma2)) return std::nullopt;

  KrigingFactor factor;
  factor.theta = theta;
  factor.nugget = nugget;
  factor.beta = mean.beta;
  // U = L', so this second solve turns L^-1 (y - beta 1) into R^-1 (y - beta 1).
  factor.weights = cholesky.matrixU().solve(mean.whitened_residual);
  factor.weights_sum = factor.weights.sum();
  factor.weights_moment = x.transpose() * factor.weights;
  // Fills reflector, excess_means and complement_lower; its failure drops the whole fit even
  // though R itself factored.
  if (!factor_complement(x, theta, nugget, factor)) return std::nullopt;
  factor.sigma2 = mean.sigma2;
  return factor;
}

// Only references are stored: x and y must outlive the object.
ConcentratedLikelihood::ConcentratedLikelihood(const Eigen::MatrixXd& x, const Eigen::VectorXd& y, double nugget)
    : x_(x), y_(y), nugget_(nugget) {}

std::optional<double> ConcentratedLikelihood::evaluate(const Eigen::VectorXd& log10_theta,
                                                       Eigen::VectorXd* gradient) {
  ++evaluations_;
  // Each evaluation factors an n x n matrix: on large training sets a stop
  // request is looked for between the heavy parts.
  check_for_interrupt();
  const Eigen::VectorXd theta = Eigen::pow(10.0, log10_theta.array()).matrix();
  training_correlation(x_, theta, nugget_, correlation_);
  // cholesky_ keeps its own copy of R, so add_gradient can overwrite correlation_ and still solve
  // with cholesky_.
  cholesky_.compute(correlation_);
  check_for_interrupt();
  if (cholesky_.info() != Eigen::Success) return std::nullopt;
  const MeanFit mean = fit_mean(cholesky_, y_);
  sigma2_ = mean.sigma2;
  const double value = std::log(sigma2_) + log_determinant(cholesky_) / double(y_.size());
  // !(sigma2_ > 0) rejects both 0 and NaN.
  if (!std::isfinite(value) || !(sigma2_ > 0.0)) return std::nullopt;
  if (gradient != nullptr) {
    // alpha_ is refreshed only when a gradient is requested, just before add_gradient reads it.
    alpha_ = cholesky_.matrixU().solve(mean.whitened_residual);
    add_gradient(theta, *gradient);
    if (!gradient->allFinite()) return std::nullopt;
  }
  return value;
}

void ConcentratedLikelihood::add_gradient(const Eigen::VectorXd& theta, Eigen::VectorXd& gradient) {
  const Eigen::Index n = x_.rows();
  // R^-1 is formed explicitly by solving R X = I, an O(n^3) step.
  inverse_.setIdentity(n, n);
  cholesky_.solveInPlace(inverse_);
  check_for_interrupt();
  // Upper triangle of correlation_ becomes (R^-1 - alpha alpha'/sigma2) o C.
  for (Eigen::Index j = 1; j < n; ++j) {
    const double aj = alpha_(j) / sigma2_;
    for (Eigen::Index i = 0; i < j; ++i) {
      correlation_(i, j) *= inverse_(i, j) - alpha_(i) * aj;
    }
  }
  gradient.resize(x_.cols());
  // For n = 2 the sum is the one pair W_01 C_01 (x_0l - x_1l)^2, so the result is -theta_l ln10
  // times it, as the full double sum over both orderings divided by n gives.
  for (Eigen::Index l = 0; l < x_.cols(); ++l) {
    check_for_interrupt();
    const double* column = x_.col(l).data();
    double sum = 0.0;
    for (Eigen::Index j = 1; j < n; ++j) {
      const double* weighted = correlation_.col(j).data();
      const double xj = column[j];
      for (Eigen::Index i = 0; i < j; ++i) {
        const double difference = column[i] - xj;
        sum += weighted[i] * difference * difference;
      }
    }
    // The sum over i < j counts each symmetric pair once.
    gradient(l) = -2.0 * sum / double(n) * theta(l) * std::numbers::ln10;
  }
}

}  // namespace tarnwick::ego
