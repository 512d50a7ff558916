#pragma once
// Ordinary Kriging: constant mean, anisotropic Gaussian correlation,
// standardized inputs and outputs, hyperparameters by maximum likelihood.

#include <Eigen/Dense>
#include <cstdint>
#include <optional>

#include "tarnwick/base/ego/surrogate/kriging_likelihood.h"
#include "tarnwick/base/ego/surrogate/standardization.h"
#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

// Everything the model predicts at one physical design, in physical units.
struct PointPrediction {
  double mean = 0.0;
  double variance = 0.0;             ///< clipped at 0
  Eigen::VectorXd mean_gradient;     ///< d(mean)/dx, d entries
  Eigen::VectorXd variance_gradient; ///< d(variance)/dx, d entries; 0 where the variance is clipped
};

// The mean alone and its gradient at one physical design, in physical units.
struct MeanPrediction {
  double mean = 0.0;
  Eigen::VectorXd mean_gradient;  ///< d(mean)/dx, d entries
};

class Kriging final : public SurrogateModel {
 public:
  // xlimits: one row (lower, upper) per coordinate, physical units (d x 2).
  explicit Kriging(const Eigen::MatrixXd& xlimits);

  // x: n x d, y: n x 1, all finite (ValueError otherwise). Drops any fit.
  void set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) override;
  // Needs n >= 2 training points (ValueError) set before (RuntimeError).
  void train() override;

  // Every prediction needs a trained model (RuntimeError) and designs of d
  // columns (ValueError).
  Eigen::MatrixXd predict_values(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_variances(const Eigen::MatrixXd& x) const override;
  // k in [0, d) (ValueError otherwise).
  Eigen::MatrixXd predict_derivatives(const Eigen::MatrixXd& x, int k) const override;
  // x: one row (ValueError otherwise). Result: d x 1.
  Eigen::MatrixXd predict_variance_gradient(const Eigen::MatrixXd& x) const override;

  // Mean, variance and both gradients at one physical design (d entries) in
  // one pass: the cheap call for a search that needs all four.
  PointPrediction predict_point(const Eigen::Ref<const Eigen::VectorXd>& x) const;
  // The same mean and mean gradient without the variance: no triangular
  // solve, for callers that only compare the mean with bounds.
  MeanPrediction predict_mean_point(const Eigen::Ref<const Eigen::VectorXd>& x) const;

  // The fitted correlation weights (standardized inputs) and the nugget the
  // final factorization used. Need a trained model.
  const Eigen::VectorXd& theta() const;
  double nugget() const;

  // Counts the changes of the fit: set_training_values and every train that
  // gets past its checks add one. A prediction kept by a caller is the
  // model's current one only while this count is unchanged.
  std::uint64_t fit_generation() const { return fit_generation_; }

 private:
  const KrigingFactor& fit() const;
  Eigen::MatrixXd standardized_points(const Eigen::MatrixXd& x) const;
  // The standardized design z of x and the excess e = r - 1 of its
  // correlations r with the training designs, written into the given vectors.
  void point_correlations(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::VectorXd& z, Eigen::VectorXd& e) const;
  // The standardized mean beta + e'w (= beta + r'w) at a design with
  // correlation excess e.
  double standard_mean(const Eigen::VectorXd& e) const;
  // d(r'w)/dz at z, in standardized units; t is scratch space.
  Eigen::VectorXd standard_mean_slope(const Eigen::VectorXd& z, const Eigen::VectorXd& e, Eigen::VectorXd& t) const;
  // The standardized variance, unclipped, of a design with correlation
  // excess e; `weights` receives its Kriging weights lambda (1'lambda = 1).
  double standard_variance(const Eigen::VectorXd& e, Eigen::VectorXd& weights) const;
  // d/dz_l of sum_i v_i r_i for a fixed vector v, given total = sum_i r_i v_i
  // and moment = x' (r o v): -2 theta_l (z_l total - moment_l).
  Eigen::VectorXd standard_slope(const Eigen::VectorXd& z, double total, const Eigen::VectorXd& moment) const;
  // A slope in standardized units, times factor, in physical units.
  Eigen::VectorXd physical_slope(const Eigen::VectorXd& slope, double factor) const;

  Eigen::MatrixXd xlimits_;
  Eigen::MatrixXd x_train_;          ///< physical training designs, n x d
  Eigen::VectorXd y_train_;          ///< physical training values, n
  Standardization input_;            ///< of x_train_ (1 x d offset and scale)
  double output_offset_ = 0.0;       ///< y = output_offset_ + output_scale_ * (standardized y)
  double output_scale_ = 1.0;
  Eigen::MatrixXd x_standard_;       ///< standardized training designs
  std::optional<KrigingFactor> fit_; ///< present once trained
  std::uint64_t fit_generation_ = 0;
};

}  // namespace tarnwick::ego
