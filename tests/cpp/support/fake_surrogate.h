#pragma once
// Surrogates with chosen predictions for the tests of the infill search:
// mean and variance given as functions of one physical design, each call
// counted by kind.

#include <Eigen/Dense>
#include <functional>
#include <memory>
#include <string>

#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego::testing {

class FakeSurrogate final : public SurrogateModel {
 public:
  using Scalar = std::function<double(const Eigen::VectorXd&)>;
  using Vector = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

  Scalar mean;
  Vector mean_gradient;
  Scalar variance = [](const Eigen::VectorXd&) { return 0.0; };
  Vector variance_gradient = [](const Eigen::VectorXd& x) -> Eigen::VectorXd { return Eigen::VectorXd::Zero(x.size()); };

  mutable int value_calls = 0, variance_calls = 0, derivative_calls = 0, variance_gradient_calls = 0;
  int trained = 0;
  Eigen::MatrixXd x_train, y_train;

  void set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) override {
    x_train = x;
    y_train = y;
  }
  void train() override { ++trained; }
  Eigen::MatrixXd predict_values(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_variances(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_derivatives(const Eigen::MatrixXd& x, int k) const override;
  Eigen::MatrixXd predict_variance_gradient(const Eigen::MatrixXd& x) const override;
  int calls() const { return value_calls + variance_calls + derivative_calls + variance_gradient_calls; }
};

// mean = a + b'x + sum q_i x_i^2; variance = v0 + w |x - center|^2.
std::shared_ptr<FakeSurrogate> quadratic_surrogate(double a, Eigen::VectorXd b, Eigen::VectorXd q, double v0 = 0.0,
                                                   double w = 0.0, Eigen::VectorXd center = {});

// A model whose mean is the constant `value` everywhere, variance 0.
std::shared_ptr<FakeSurrogate> constant_surrogate(double value, Eigen::Index dimension);

}  // namespace tarnwick::ego::testing
