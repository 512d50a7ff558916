/*
 * Lets the core and Python share surrogate models. to_surrogate keeps a Kriging as itself and
 * wraps any other Python object in a HostSurrogate. Each HostSurrogate method turns Eigen inputs
 * into NumPy arrays, calls the Python method of the same name through call_host, and reads the
 * answer back with to_result. from_surrogate undoes this, so Python gets back the very object it
 * passed in.
 */
#include "tarnwick/base/ego/python/host_surrogate.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/host_errors.h"
#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego::python {
namespace {

// A prediction as a matrix: 2-D as it stands, 1-D as one column, a number
// as 1 x 1.
Eigen::MatrixXd to_result(const py::handle& value) {
  const NdArray array = to_ndarray(value);
  // Values are stored in row-major order, so shape (3, 2) with values a..f gives the rows (a, b),
  // (c, d), (e, f).
  if (array.ndim() == 2) {
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        array.values.data(), array.shape[0], array.shape[1]);
  }
  // A 1-D array of length 3 becomes a 3 x 1 column, and a scalar becomes 1 x 1.
  return array.values;
}

}  // namespace

HostSurrogate::~HostSurrogate() {
  // Dropping the Python reference needs the interpreter lock, and the core may destroy this object
  // during a native phase, which runs without it.
  py::gil_scoped_acquire gil;
  model_ = py::object();
}

void HostSurrogate::set_training_values(const Eigen::MatrixXd& x, const Eigen::MatrixXd& y) {
  call_host([&] { model_.attr("set_training_values")(to_numpy(x), to_numpy(y)); });
}

void HostSurrogate::train() {
  call_host([&] { model_.attr("train")(); });
}

Eigen::MatrixXd HostSurrogate::predict_values(const Eigen::MatrixXd& x) const {
  return call_host([&] { return to_result(model_.attr("predict_values")(to_numpy(x))); });
}

Eigen::MatrixXd HostSurrogate::predict_variances(const Eigen::MatrixXd& x) const {
  return call_host([&] { return to_result(model_.attr("predict_variances")(to_numpy(x))); });
}

Eigen::MatrixXd HostSurrogate::predict_derivatives(const Eigen::MatrixXd& x, int k) const {
  return call_host([&] { return to_result(model_.attr("predict_derivatives")(to_numpy(x), k)); });
}

Eigen::MatrixXd HostSurrogate::predict_variance_gradient(const Eigen::MatrixXd& x) const {
  return call_host([&] { return to_result(model_.attr("predict_variance_gradient")(to_numpy(x))); });
}

std::shared_ptr<SurrogateModel> to_surrogate(const py::handle& model, bool none_is_absent) {
  if (model.is_none() && none_is_absent) return nullptr;
  if (py::isinstance<Kriging>(model)) return model.cast<std::shared_ptr<Kriging>>();
  return std::make_shared<HostSurrogate>(py::reinterpret_borrow<py::object>(model));
}

py::object from_surrogate(const std::shared_ptr<SurrogateModel>& model) {
  if (!model) return py::none();
  // This returns the stored object itself rather than a new wrapper, so Python sees the same
  // identity.
  if (const auto* host = dynamic_cast<const HostSurrogate*>(model.get())) return host->object();
  if (auto kriging = std::dynamic_pointer_cast<Kriging>(model)) return py::cast(kriging);
  throw RuntimeError("A surrogate model of a kind Python cannot see.");
}

Eigen::MatrixXd to_design_rows(const py::handle& value) {
  const NdArray array = to_ndarray(value);
  if (array.ndim() > 2)
    throw ValueError(fmt::format("Expected designs as an array of at most 2 dimensions; got {}.", array.ndim()));
  // A 1-D array of length 4 gives 1 x 4, a scalar gives 1 x 1, and shape (3, 4) stays 3 x 4.
  const Eigen::Index rows = array.ndim() == 2 ? array.shape[0] : 1;
  const Eigen::Index cols = array.ndim() == 0 ? 1 : array.shape.back();
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      array.values.data(), rows, cols);
}

}  // namespace tarnwick::ego::python
