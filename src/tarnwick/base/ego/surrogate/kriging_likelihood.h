#pragma once
// The concentrated likelihood of ordinary Kriging and the fitted state at one
// theta. Everything here is in standardized units: inputs x (n x d) and
// outputs y (n values) as the model's standardization leaves them.
//
// With R = C(theta) + nugget * I, the constant mean and the process variance
// have closed forms (generalized least squares):
//   beta   = 1'R^-1 y / 1'R^-1 1,   sigma2 = (y - beta 1)'R^-1 (y - beta 1) / n,
// and maximizing the likelihood over theta means minimizing
//   J(theta) = log(sigma2) + log(det R) / n.

#include <Eigen/Dense>
#include <optional>

namespace tarnwick::ego {

// Bounds of the search in log10(theta).
inline constexpr double kLog10ThetaLower = -6.0;
inline constexpr double kLog10ThetaUpper = 1.3010299956639813;  // log10(20)

// What prediction needs of a fit at one theta (standardized units).
struct KrigingFactor {
  Eigen::VectorXd theta;          ///< d correlation weights
  double nugget = 0.0;            ///< added to the diagonal of R
  double beta = 0.0;              ///< constant mean
  Eigen::VectorXd weights;        ///< R^-1 (y - beta 1): the mean is beta + r' weights
  double weights_sum = 0.0;       ///< 1' weights as computed: round-off, 0 in exact arithmetic
  Eigen::VectorXd weights_moment; ///< x' weights: d entries
  // For the variance, on the complement of 1 (see kriging_prediction.cc):
  // with E = R - 1 1' and the reflection H = I - 2 v v' / v'v that maps 1 to
  // -sqrt(n) e_1, the Cholesky factor of the trailing block of H E H.
  Eigen::VectorXd reflector;      ///< v = 1 + sqrt(n) e_1
  Eigen::MatrixXd complement_lower;
  Eigen::VectorXd excess_means;   ///< E 1 / n
  double sigma2 = 0.0;            ///< process variance
};

// The fit at theta with the given nugget; absent when R (or its block on the
// complement of 1) does not factor.
std::optional<KrigingFactor> factor_kriging(const Eigen::MatrixXd& x, const Eigen::VectorXd& y,
                                            const Eigen::VectorXd& theta, double nugget);

// J as a function of psi = log10(theta), with its analytic gradient
//   dJ/dpsi_l = -ln(10) theta_l / n * sum_ij W_ij C_ij (x_il - x_jl)^2,
//   W = R^-1 - alpha alpha' / sigma2,  alpha = R^-1 (y - beta 1).
// Keeps its work matrices between calls; not for concurrent use.
class ConcentratedLikelihood {
 public:
  // x: n x d, y: n values (not all equal), nugget > 0.
  ConcentratedLikelihood(const Eigen::MatrixXd& x, const Eigen::VectorXd& y, double nugget);

  // J(psi); absent when R(theta) does not factor or J is not finite. When
  // gradient is given it receives dJ/dpsi (d entries).
  std::optional<double> evaluate(const Eigen::VectorXd& log10_theta, Eigen::VectorXd* gradient);

  Eigen::Index dimension() const { return x_.cols(); }
  int evaluations() const { return evaluations_; }

 private:
  void add_gradient(const Eigen::VectorXd& theta, Eigen::VectorXd& gradient);

  const Eigen::MatrixXd& x_;
  const Eigen::VectorXd& y_;
  double nugget_;
  int evaluations_ = 0;
  Eigen::MatrixXd correlation_;  ///< R, then (upper triangle) W o C
  Eigen::LLT<Eigen::MatrixXd> cholesky_;
  Eigen::MatrixXd inverse_;      ///< R^-1
  Eigen::VectorXd alpha_;        ///< R^-1 (y - beta 1)
  double sigma2_ = 0.0;
};

}  // namespace tarnwick::ego
