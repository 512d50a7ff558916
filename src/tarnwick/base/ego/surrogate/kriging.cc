// Kriging: data, training and the checks every operation shares.

#include "tarnwick/base/ego/surrogate/kriging.h"

#include <fmt/format.h>

#include <limits>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/surrogate/likelihood_search.h"

namespace tarnwick::ego {

namespace {

// The smallest diagonal term added to R: enough for round-off, small enough
// that the model still interpolates its training values.
constexpr double kBaseNugget = 100.0 * std::numeric_limits<double>::epsilon();
// Where the final factorization gives up raising the nugget: R + I always
// factors, so reaching this means the data itself is broken.
constexpr double kLargestNugget = 1.0;

}  // namespace

Kriging::Kriging(const Eigen::MatrixXd& xlimits) : xlimits_(xlimits) {
  if (xlimits.rows() < 1 || xlimits.cols() != 2) {
    throw ValueError(fmt::format("Kriging xlimits must have one (lower, upper) row per coordinate; got shape ({}, {}).",
                                 xlimits.rows(), xlimits.cols()));
  }
}

void Kriging::set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) {
  const Eigen::Index d = xlimits_.rows();
  if (x.cols() != d) {
    throw ValueError(fmt::format("Kriging training designs must have {} columns; got {}.", d, x.cols()));
  }
  if (y.cols() != 1 || y.rows() != x.rows()) {
    throw ValueError(fmt::format("Kriging training values must be {} x 1; got {} x {}.", x.rows(), y.rows(), y.cols()));
  }
  if (!x.allFinite() || !y.allFinite()) throw ValueError("Kriging training data must be finite.");
  x_train_ = x;
  y_train_ = y.col(0);
  fit_.reset();
  ++fit_generation_;
}

void Kriging::train() {
  const Eigen::Index n = x_train_.rows();
  if (n == 0) throw RuntimeError("Kriging training values must be set before train.");
  if (n < 2) throw ValueError("Kriging training needs at least two training points.");
  fit_.reset();
  ++fit_generation_;

  input_ = standardize_columns(x_train_);
  x_standard_ = input_.apply(x_train_);
  const Standardization output = standardize_columns(y_train_);
  output_offset_ = output.offset(0);
  output_scale_ = output.scale(0);
  // A response without spread is predicted as the constant it is, with
  // variance 0: zero residuals give beta = 0, weights = 0 and sigma2 = 0.
  const bool constant = has_no_spread(y_train_);
  const Eigen::VectorXd y_standard =
      constant ? Eigen::VectorXd::Zero(n) : Eigen::VectorXd((y_train_.array() - output_offset_) / output_scale_);

  Eigen::VectorXd log10_theta = Eigen::VectorXd::Constant(x_train_.cols(), kLog10ThetaUpper);
  if (!constant) {
    ConcentratedLikelihood likelihood(x_standard_, y_standard, kBaseNugget);
    if (std::optional<Eigen::VectorXd> found = search_log10_theta(likelihood)) log10_theta = *found;
  }
  const Eigen::VectorXd theta = Eigen::pow(10.0, log10_theta.array()).matrix();

  // Only the final factorization may raise the nugget, tenfold at a time.
  for (double nugget = kBaseNugget; nugget <= kLargestNugget; nugget *= 10.0) {
    fit_ = factor_kriging(x_standard_, y_standard, theta, nugget);
    if (fit_) return;
  }
  throw RuntimeError("Kriging training failed: the correlation matrix does not factor.");
}

const KrigingFactor& Kriging::fit() const {
  if (!fit_) throw RuntimeError("The Kriging model is not trained.");
  return *fit_;
}

const Eigen::VectorXd& Kriging::theta() const { return fit().theta; }

double Kriging::nugget() const { return fit().nugget; }

Eigen::MatrixXd Kriging::standardized_points(const Eigen::MatrixXd& x) const {
  fit();
  if (x.cols() != xlimits_.rows()) {
    throw ValueError(fmt::format("Kriging prediction designs must have {} columns; got {}.", xlimits_.rows(), x.cols()));
  }
  return input_.apply(x);
}

}  // namespace tarnwick::ego
