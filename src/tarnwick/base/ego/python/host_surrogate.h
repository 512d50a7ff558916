#pragma once
// Surrogate models as Python sees them: any object with the prediction
// methods stands in for a SurrogateModel, and our Kriging models pass as the
// Python class Kriging.

#include <pybind11/pybind11.h>

#include <memory>

#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego::python {

namespace py = pybind11;

// A Python object with set_training_values, train and the four prediction
// methods. Each call goes through call_host, so an exception raised in the
// object leaves the core as that same exception. Results are read as
// np.asarray(result, dtype=float): a 1-D result is one value per row.
class HostSurrogate final : public SurrogateModel {
 public:
  explicit HostSurrogate(py::object model) : model_(std::move(model)) {}
  ~HostSurrogate() override;

  const py::object& object() const { return model_; }

  void set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) override;
  void train() override;
  Eigen::MatrixXd predict_values(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_variances(const Eigen::MatrixXd& x) const override;
  Eigen::MatrixXd predict_derivatives(const Eigen::MatrixXd& x, int k) const override;
  Eigen::MatrixXd predict_variance_gradient(const Eigen::MatrixXd& x) const override;

 private:
  py::object model_;
};

// A Python model into the core and back: a Kriging stays itself, any other
// object is wrapped and comes back as the same object. None is absent when
// none_is_absent, else wrapped like any object (its calls then raise
// Python's AttributeError).
std::shared_ptr<SurrogateModel> to_surrogate(const py::handle& model, bool none_is_absent);
py::object from_surrogate(const std::shared_ptr<SurrogateModel>& model);

// A value as np.atleast_2d(np.asarray(value, dtype=float)) gives it: a
// scalar is a 1 x 1 matrix, a 1-D array one row. More dimensions: ValueError.
Eigen::MatrixXd to_design_rows(const py::handle& value);

}  // namespace tarnwick::ego::python
