// The Kriging model as the Python class Kriging.

#include <fmt/format.h>

#include <memory>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"
#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// np.asarray(value, dtype=float) as a matrix: a scalar is one 1 x 1 design,
// a 1-D array one row (as np.atleast_2d gives it), a 2-D array as it stands.
Eigen::MatrixXd to_rows(const py::handle& value) {
  // Every shape is read from the NumPy array that to_ndarray produces.
  const NdArray array = to_ndarray(value);
  // Arrays with more than two dimensions are refused, because they have no row-per-design reading.
  if (array.shape.size() > 2) {
    throw ValueError(fmt::format("Expected an array of at most 2 dimensions; got {}.", array.shape.size()));
  }
  // Rows come from the first axis only for 2-D input. Shape [] gives 1 x 1, shape [3] gives 1 x 3,
  // and shape [4, 2] gives 4 x 2.
  const Eigen::Index rows = array.shape.size() == 2 ? array.shape[0] : 1;
  // The last axis sets the column count, and a 0-D scalar counts as one column.
  const Eigen::Index cols = array.shape.empty() ? 1 : array.shape.back();
  // NdArray keeps NumPy's row-major order.
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      array.values.data(), rows, cols);
}

// Training values: a 1-D array is one value per row.
Eigen::MatrixXd to_column(const py::handle& value) {
  const NdArray array = to_ndarray(value);
  // A 1-D y of length n becomes an n x 1 column, where to_rows would give a 1 x n row. 2-D values
  // go through to_rows and keep their shape.
  if (array.shape.size() == 1) return Eigen::Map<const Eigen::VectorXd>(array.values.data(), array.shape[0]);
  return to_rows(value);
}

}  // namespace

// Exposes Kriging with a shared_ptr holder. Each method converts its inputs with to_rows or
// to_column and returns NumPy arrays.
void bind_kriging(py::module_& m) {
  // The docstrings describe one order of use: set_training_values keeps the data, train fits the
  // model, and the predict methods then evaluate it for m designs given as rows.
  py::class_<Kriging, std::shared_ptr<Kriging>>(
      m, "Kriging",
      "Ordinary Kriging with a constant mean and an anisotropic Gaussian correlation, fitted by maximum likelihood.")
      .def(py::init([](const py::handle& xlimits) { return std::make_shared<Kriging>(to_rows(xlimits)); }),
           "xlimits"_a, "xlimits: one (lower, upper) row per coordinate.")
      .def(
          "set_training_values",
          [](Kriging& self, const py::handle& x, const py::handle& y) { self.set_training_values(to_rows(x), to_column(y)); },
          "x"_a, "y"_a, "Keep n training designs (n x d) and their values (n x 1).")
      .def("train", &Kriging::train, "Fit the model to the kept training data.")
      .def(
          "predict_values", [](const Kriging& self, const py::handle& x) { return to_numpy(self.predict_values(to_rows(x))); },
          "x"_a, "Predicted means, one row per design (m x 1).")
      .def(
          "predict_variances",
          [](const Kriging& self, const py::handle& x) { return to_numpy(self.predict_variances(to_rows(x))); }, "x"_a,
          "Predicted variances, one row per design (m x 1).")
      .def(
          "predict_derivatives",
          [](const Kriging& self, const py::handle& x, int kx) {
            // kx is handed to the model unchanged as an int. to_rows lets a single 1-D design be
            // passed as one row.
            return to_numpy(self.predict_derivatives(to_rows(x), kx));
          },
          "x"_a, "kx"_a, "Derivatives of the predicted mean with respect to coordinate kx (m x 1).")
      .def(
          "predict_variance_gradient",
          [](const Kriging& self, const py::handle& x) { return to_numpy(self.predict_variance_gradient(to_rows(x))); },
          "x"_a, "Gradient of the predicted variance at one design (d x 1).");
}

}  // namespace tarnwick::ego::python
