/*
 * Binds a call's positional and keyword arguments to a method's declared parameters the way Python
 * binds a call of a Python function, and builds the signature line a docstring opens with.
 * Positional arguments fill slots in order and keywords fill the slot of the same name. The checks
 * then run in Python's order: unknown keyword, a slot given twice, too many positional arguments,
 * missing required parameters. Any slot still empty takes its default, so the result holds exactly
 * one value per parameter.
 */
#include "tarnwick/base/ego/python/bound_call.h"

#include <fmt/format.h>

#include <cstddef>

namespace tarnwick::ego::python {

std::vector<py::object> bind_call(const MethodSignature& signature, const py::args& args, const py::kwargs& kwargs) {
  const std::vector<Parameter>& parameters = signature.parameters;
  const std::string& name = signature.qualified_name;
  std::vector<std::optional<py::object>> bound(parameters.size());
  // Positional arguments beyond the parameter count are not stored here; they are reported below,
  // after the keywords have been checked.
  for (std::size_t i = 0; i < args.size() && i < parameters.size(); ++i) bound[i] = args[i];

  for (auto [key, value] : kwargs) {
    const std::string keyword = py::str(key);
    std::size_t i = 0;
    while (i < parameters.size() && parameters[i].name != keyword) ++i;
    if (i == parameters.size())
      throw py::type_error(fmt::format("{}() got an unexpected keyword argument '{}'", name, keyword));
    // The slot was already filled, either by a positional argument or by an earlier keyword.
    if (bound[i]) throw py::type_error(fmt::format("{}() got multiple values for argument '{}'", name, keyword));
    bound[i] = py::reinterpret_borrow<py::object>(value);
  }

  if (args.size() > parameters.size()) {
    // Example: parameters (prob, n_doe=20) called with three positional arguments gives required =
    // 1, so the message reads "takes from 2 to 3 positional arguments but 4 were given".
    std::size_t required = 0;
    for (const Parameter& parameter : parameters) required += parameter.default_value ? 0 : 1;
    // Python counts self among the positional arguments.
    const std::string takes = required == parameters.size()
                                  ? std::to_string(parameters.size() + 1)
                                  : fmt::format("from {} to {}", required + 1, parameters.size() + 1);
    throw py::type_error(fmt::format("{}() takes {} positional arguments but {} were given", name, takes,
                                     args.size() + 1));
  }

  std::vector<std::string> missing;
  // A slot counts as missing only when it has neither a bound value nor a default.
  for (std::size_t i = 0; i < parameters.size(); ++i)
    if (!bound[i] && !parameters[i].default_value) missing.push_back("'" + parameters[i].name + "'");
  if (!missing.empty()) {
    // Python's list: 'a', 'b' and 'c'.
    std::string listed = missing.back();
    // Three names give "'a', 'b' and 'c'"; a single name is used as it stands.
    if (missing.size() > 1)
      listed = fmt::format("{} and {}", fmt::join(missing.begin(), missing.end() - 1, ", "), missing.back());
    throw py::type_error(fmt::format("{}() missing {} required positional argument{}: {}", name, missing.size(),
                                     missing.size() == 1 ? "" : "s", listed));
  }

  std::vector<py::object> values;
  // Dereferencing the default here is sound because every slot with no value and no default has
  // already raised above.
  for (std::size_t i = 0; i < parameters.size(); ++i) values.push_back(bound[i] ? *bound[i] : *parameters[i].default_value);
  return values;
}

std::string signature_line(const MethodSignature& signature, const std::string& self_type) {
  // When the name has no '.', rfind returns npos and npos + 1 wraps to 0, so the whole name is
  // kept.
  const std::string method = signature.qualified_name.substr(signature.qualified_name.rfind('.') + 1);
  std::string line = fmt::format("{}(self: {}", method, self_type);
  for (const Parameter& parameter : signature.parameters) {
    line += fmt::format(", {}: object", parameter.name);
    // Defaults are shown through repr(), as pybind11 shows them, so a string default appears
    // quoted.
    if (parameter.default_value) line += " = " + std::string(py::repr(*parameter.default_value));
  }
  return line + ") -> None";
}

}  // namespace tarnwick::ego::python
