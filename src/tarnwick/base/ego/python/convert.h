#pragma once
// Conversions between Python values and the core's types. The core never
// sees a py:: type; everything crosses here.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/model.h"
#include "tarnwick/base/ego/problem/ndarray.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego::python {

namespace py = pybind11;

// np.asarray(value, dtype=float) with its shape; None becomes NaN like NumPy.
NdArray to_ndarray(const py::handle& value);
// Any sequence or array of numbers, flattened to a vector of doubles.
Eigen::VectorXd to_vector(const py::handle& value);
// np.atleast_2d(np.asarray(value, float)) as a matrix; ValueError naming
// `name` for more than two dimensions.
Eigen::MatrixXd to_matrix(const py::handle& value, const char* name);
// int(value) as a 64-bit integer; ValueError naming `name` when it does not
// fit (int()'s own error when there is no integer conversion).
long long to_int64(const py::handle& value, const char* name);

py::array_t<double> to_numpy(const NdArray& value);
py::array_t<double> to_numpy(const Eigen::VectorXd& value);
py::array_t<double> to_numpy(const Eigen::MatrixXd& value);  // row-major copy
py::array to_numpy(const Mask& value);
py::array to_numpy(const IndexList& value);                 // NumPy's default integer type
py::tuple to_shape(const Shape& shape);

// A flat dict of total derivatives keyed by (of, wrt) pairs.
Totals to_totals(const py::handle& totals);

// A relative tolerance argument: None stays absent, anything else float().
std::optional<double> optional_tolerance(const py::handle& relative_tol);

// One metadata dict -> VariableMeta (name given separately).
VariableMeta to_meta(const std::string& name, const py::handle& meta);

// An evaluation pair (objective, {name: values}) and back; None <-> absent.
std::optional<Evaluation> to_evaluation(const py::handle& value);
py::object from_evaluation(const std::optional<Evaluation>& evaluation);

// The core's texts are bytes: UTF-8, except where they hold a file name as
// the system gave it, which may be any bytes. They cross to Python as Python
// passes file names (os.fsdecode): a byte that is no part of UTF-8 becomes
// the lone surrogate that stands for it, and back (os.fsencode).
py::str path_to_str(const std::string& path);  // os.fsdecode
py::str text_to_str(std::string_view text);    // the same for a message that may name files
std::string str_to_text(const py::handle& value);  // os.fsencode of str(value); bytes as they are
// For the console: such bytes shown as escapes ("\xff"), which every
// stream can write.
py::str text_to_printable_str(std::string_view text);

// A JSON value as plain Python data, exactly what json.loads gives for the
// text the history file holds.
py::object from_json(const nlohmann::json& value);

}  // namespace tarnwick::ego::python
