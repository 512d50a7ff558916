#pragma once
// Ordinary Kriging: constant mean, anisotropic Gaussian correlation,
// standardized inputs and outputs, hyperparameters by maximum likelihood.

#include <Eigen/Dense>

#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

class Kriging final : public SurrogateModel {
 public:
  // xlimits: one row (lower, upper) per coordinate, physical units.
  explicit Kriging(const Eigen::MatrixXd& xlimits);

  void set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) override;
  void train() override;
  Eigen::MatrixXd predict_values(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_variances(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_derivatives(const Eigen::MatrixXd& x, int k) const override;
  Eigen::MatrixXd predict_variance_gradient(const Eigen::MatrixXd& x) const override;

 private:
  Eigen::MatrixXd xlimits_;
};

}  // namespace tarnwick::ego
