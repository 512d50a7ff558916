#pragma once
// Arguments of a callable taken as *args and **kwargs, bound to its
// parameters as Python binds a call of a function written in Python, with
// Python's own errors, which name the argument at fault (pybind11's own
// binding only reports "incompatible function arguments").

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ego::python {

namespace py = pybind11;

struct Parameter {
  std::string name;
  std::optional<py::object> default_value;  ///< none: a required parameter
};

// A method's parameters after self, and its name as Python's errors show it
// ("ego_optimizer.__init__").
struct MethodSignature {
  std::string qualified_name;
  std::vector<Parameter> parameters;
};

// One value per parameter, in order, from the positional and keyword
// arguments. TypeError, as Python words it, for an unknown keyword, a
// parameter given twice, too many positional arguments (counting self) or a
// missing required parameter, in the order Python checks them.
std::vector<py::object> bind_call(const MethodSignature& signature, const py::args& args, const py::kwargs& kwargs);

// The signature line pybind11 writes at the head of a method's docstring,
// "__init__(self: <self_type>, prob: object, n_doe: object = 20, ...) -> None".
std::string signature_line(const MethodSignature& signature, const std::string& self_type);

}  // namespace tarnwick::ego::python
