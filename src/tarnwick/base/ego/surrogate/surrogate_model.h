#pragma once
// What the infill search needs of a trained surrogate. The optimizer's own
// models are Kriging models; the Python layer can put in any object with the
// same prediction methods.

#include <Eigen/Dense>

namespace tarnwick::ego {

class SurrogateModel {
 public:
  virtual ~SurrogateModel() = default;

  // x: n training designs, one per row (physical units); y: n x 1 values.
  virtual void set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) = 0;
  // Fits the model to the kept training data.
  virtual void train() = 0;

  // x: m designs, one per row. Each result is m x 1.
  virtual Eigen::MatrixXd predict_values(const Eigen::MatrixXd& x) const = 0;
  virtual Eigen::MatrixXd predict_variances(const Eigen::MatrixXd& x) const = 0;
  // Derivative of the predicted mean with respect to coordinate k.
  virtual Eigen::MatrixXd predict_derivatives(const Eigen::MatrixXd& x, int k) const = 0;
  // x: one design (one row). The gradient of the predicted variance, d values.
  virtual Eigen::MatrixXd predict_variance_gradient(const Eigen::MatrixXd& x) const = 0;
};

}  // namespace tarnwick::ego
