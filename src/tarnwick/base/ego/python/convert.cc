/*
 * Converts values between Python objects and the core's numeric, metadata, evaluation and text
 * types. Numbers enter through numpy.asarray as C-ordered float64 and are copied into an NdArray
 * holding a shape and a flat row-major vector; vectors and matrices are then read from that copy.
 * Results go back to Python as newly allocated NumPy arrays that the core does not reference.
 * Metadata dicts are read key by key through dict.get, which tells a missing key apart from one
 * holding None. Texts cross as UTF-8 bytes with surrogateescape, so non-UTF-8 bytes in file names
 * survive a round trip in both directions.
 */
#include "tarnwick/base/ego/python/convert.h"

#include <cmath>

#include "tarnwick/base/ego/evaluation/json_writer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

NdArray to_ndarray(const py::handle& value) {
  auto numpy = py::module_::import("numpy");
  py::array_t<double, py::array::c_style | py::array::forcecast> array =
      numpy.attr("asarray")(value.is_none() ? py::float_(NAN) : py::reinterpret_borrow<py::object>(value),
                            "dtype"_a = "float64");
  NdArray out;
  out.shape.assign(array.shape(), array.shape() + array.ndim());
  // Assigning from the Map copies the buffer into values, so out owns its data once the NumPy
  // array is released.
  out.values = Eigen::Map<const Eigen::VectorXd>(array.data(), array.size());
  return out;
}

Eigen::VectorXd to_vector(const py::handle& value) { return to_ndarray(value).values; }

Eigen::MatrixXd to_matrix(const py::handle& value, const char* name) {
  const NdArray array = to_ndarray(value);
  if (array.ndim() > 2)
    throw py::value_error(std::string(name) + " must be one design or a two-dimensional array of designs.");
  // A 0-d or 1-d array gives one row. For example, a scalar gives 1x1, shape (3,) gives 1x3 and
  // shape (2, 3) gives 2x3, with element (i, j) read from values(i*3 + j).
  const Eigen::Index rows = array.ndim() == 2 ? array.shape[0] : 1;
  const Eigen::Index columns = array.ndim() == 0 ? 1 : array.shape.back();
  Eigen::MatrixXd out(rows, columns);
  for (Eigen::Index i = 0; i < rows; ++i)
    for (Eigen::Index j = 0; j < columns; ++j) out(i, j) = array.values(i * columns + j);
  return out;
}

long long to_int64(const py::handle& value, const char* name) {
  // Calling int() first turns NumPy integers and floats into a Python int, and any error int()
  // raises propagates unchanged.
  py::object number = py::module_::import("builtins").attr("int")(value);
  int overflow = 0;
  // overflow becomes nonzero when the value falls outside the long long range.
  const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0)
    throw py::value_error(std::string(name) + " = " + std::string(py::str(number)) +
                          " does not fit in a 64-bit integer.");
  // A return of -1 may be a genuine value; only a pending Python error marks it as a failure.
  if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
  return result;
}

py::array_t<double> to_numpy(const NdArray& value) {
  std::vector<py::ssize_t> shape(value.shape.begin(), value.shape.end());
  py::array_t<double> out(shape);
  // The flat values are copied in the row-major order to_ndarray read them, under the stored
  // shape.
  std::copy(value.values.data(), value.values.data() + value.values.size(), out.mutable_data());
  return out;
}

py::array_t<double> to_numpy(const Eigen::VectorXd& value) { return to_numpy(NdArray::vector(value)); }

py::array_t<double> to_numpy(const Eigen::MatrixXd& value) {
  // The copy goes element by element because Eigen's default storage is column-major while the
  // NumPy array is row-major.
  py::array_t<double> out({value.rows(), value.cols()});
  auto view = out.mutable_unchecked<2>();
  for (Eigen::Index i = 0; i < value.rows(); ++i)
    for (Eigen::Index j = 0; j < value.cols(); ++j) view(i, j) = value(i, j);
  return out;
}

py::array to_numpy(const Mask& value) {
  py::array_t<bool> out(value.size());
  for (Eigen::Index i = 0; i < value.size(); ++i) out.mutable_at(i) = value(i);
  return out;
}

py::array to_numpy(const IndexList& value) {
  py::array_t<long> out(static_cast<py::ssize_t>(value.size()));
  for (std::size_t i = 0; i < value.size(); ++i) out.mutable_at(i) = static_cast<long>(value[i]);
  return out;
}

py::tuple to_shape(const Shape& shape) {
  py::tuple out(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) out[i] = py::int_(shape[i]);
  return out;
}

Totals to_totals(const py::handle& totals) {
  Totals out;
  // Each key is an (of, wrt) sequence whose parts are stored as strings; each value keeps its full
  // shape.
  for (auto item : py::reinterpret_borrow<py::dict>(totals)) {
    auto key = py::reinterpret_borrow<py::sequence>(item.first);
    out[{py::str(key[0]), py::str(key[1])}] = to_ndarray(item.second);
  }
  return out;
}

std::optional<double> optional_tolerance(const py::handle& relative_tol) {
  if (relative_tol.is_none()) return std::nullopt;
  // float() also accepts strings and NumPy scalars, and its errors propagate unchanged.
  return py::module_::import("builtins").attr("float")(relative_tol).cast<double>();
}

namespace {

// meta.get(key): missing, None or a value.
MetaField field(const py::handle& meta, const char* key) {
  // get() returns None both for a missing key and for a key holding None, so __contains__ decides
  // between the two.
  py::object value = meta.attr("get")(key);
  if (value.is_none()) {
    const bool has_key = meta.attr("__contains__")(key).cast<bool>();
    return has_key ? MetaField::none_field() : MetaField::missing_field();
  }
  return MetaField::of(to_ndarray(value));
}

// meta.get(key) when it is an integer, NumPy's included (OpenMDAO lists most
// sizes as numpy.int32); a bool is none.
std::optional<Eigen::Index> integer_field(const py::handle& meta, const char* key) {
  py::object value = meta.attr("get")(key);
  py::object integer_type = py::module_::import("numpy").attr("integer");
  // bool is a subclass of int and is excluded explicitly. numpy.integer covers NumPy's sized
  // integers.
  const bool integer = (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) ||
                       py::isinstance(value, integer_type);
  if (!integer) return std::nullopt;
  return py::int_(value).cast<Eigen::Index>();
}

// Declared indices as a user writes them: "1" for one index, "[0, 2]" for
// several. OpenMDAO keeps them as an indexer, whose as_array() lists them.
std::string indices_text(const py::handle& indices) {
  try {
    py::object listed = py::hasattr(indices, "as_array") ? indices.attr("as_array")()
                                                          : py::reinterpret_borrow<py::object>(indices);
    py::list flat = py::module_::import("numpy").attr("ravel")(listed).attr("tolist")();
    // A single index prints bare, as in "1". Several indices print as a list, as in "[0, 2]".
    if (flat.size() == 1) return py::str(flat[0]);
    return py::str(flat);
  } catch (const py::error_already_set&) {
    return py::str(indices);  // an indexer that cannot list its indices (a slice of unknown length)
  }
}

}  // namespace

VariableMeta to_meta(const std::string& name, const py::handle& meta) {
  VariableMeta out;
  out.name = name;
  out.lower = field(meta, "lower");
  out.upper = field(meta, "upper");
  out.equals = field(meta, "equals");
  out.total_scaler = field(meta, "total_scaler");
  out.total_adder = field(meta, "total_adder");
  out.ref = field(meta, "ref");
  out.ref0 = field(meta, "ref0");
  out.scaler = field(meta, "scaler");
  out.adder = field(meta, "adder");
  py::object units = meta.attr("get")("units");
  if (py::isinstance<py::str>(units)) out.units = units.cast<std::string>();
  // Each flag is the truth value of the entry, or false when the key is missing.
  out.linear = py::bool_(meta.attr("get")("linear", false));
  out.distributed = py::bool_(meta.attr("get")("distributed", false));
  out.size = integer_field(meta, "size");
  out.global_size = integer_field(meta, "global_size");
  py::object source = meta.attr("get")("source");
  if (py::isinstance<py::str>(source)) out.source = source.cast<std::string>();
  py::object indices = meta.attr("get")("indices");
  // Any non-None indices value counts as present, even one whose text cannot be listed.
  out.has_indices = !indices.is_none();
  if (out.has_indices) out.indices_text = indices_text(indices);
  // An aliased constraint is keyed by its alias; "name" holds its output.
  if (!meta.attr("get")("alias").is_none()) out.aliased_output = py::str(meta.attr("get")("name"));
  return out;
}

std::optional<Evaluation> to_evaluation(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  // The value is a pair: the objective first, then a dict mapping constraint names to their
  // values.
  auto pair = py::reinterpret_borrow<py::sequence>(value);
  Evaluation out;
  out.objective = py::float_(pair[0]);
  py::dict values = py::reinterpret_borrow<py::dict>(pair[1]);
  // Constraints are stored in the dict's iteration order.
  for (auto item : values) out.constraint_values.emplace_back(py::str(item.first), to_vector(item.second));
  return out;
}

py::object from_evaluation(const std::optional<Evaluation>& evaluation) {
  if (!evaluation) return py::none();
  py::dict values;
  for (const auto& [name, array] : evaluation->constraint_values) values[py::str(name)] = to_numpy(array);
  return py::make_tuple(py::float_(evaluation->objective), values);
}

// Through Python's own JSON text (NaN, Infinity and lone surrogates
// included), which nlohmann's dump() cannot write.
py::object from_json(const nlohmann::json& value) {
  return py::module_::import("json").attr("loads")(python_json_text(value));
}

py::str path_to_str(const std::string& path) {
  // reinterpret_steal takes ownership of the new reference the decode call returns.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

py::str text_to_str(std::string_view text) {
  // With surrogateescape, a byte that is not valid UTF-8, such as 0xff, becomes the lone surrogate
  // U+DCFF, which str_to_text turns back into the same byte.
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::str text_to_printable_str(std::string_view text) {
  // With backslashreplace, such a byte shows as the four characters \xff instead.
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::string str_to_text(const py::handle& value) {
  // A bytes object is returned unchanged; any other value passes through str() first.
  if (PyBytes_Check(value.ptr())) return py::bytes(py::reinterpret_borrow<py::object>(value));
  py::str text = py::str(value);
  PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (!encoded) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(encoded);
}

}  // namespace tarnwick::ego::python
