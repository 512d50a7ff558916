// The linear constraint model of ego_optimizer.

#include <pybind11/stl.h>

#include "tarnwick/base/ego/linear/scaled_constraints.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// Field is a callable that picks one member of the AffineModel. The result is None until the
// linear model has been built, so Python can tell that it has not been initialized yet.
template <class Field>
py::object affine_field(PyOptimizer& self, Field field) {
  // Reads the optional affine model that the linear-constraint state holds on the wrapped
  // optimizer.
  const auto& affine = self.get().linear.affine;
  if (!affine) return py::none();
  return to_numpy(field(*affine));
}

// Turns a Python mapping of response name to values into ordered (name, array) pairs. The keys go
// through str(), and the pairs keep the dict's iteration order.
std::vector<std::pair<std::string, NdArray>> to_responses(const py::handle& values) {
  std::vector<std::pair<std::string, NdArray>> out;
  for (auto item : py::reinterpret_borrow<py::dict>(values)) out.emplace_back(py::str(item.first), to_ndarray(item.second));
  return out;
}

}  // namespace

// Registers the linear-constraint properties and methods. All of them read or build the affine
// model and the equality reduction kept in the optimizer's linear state.
void bind_linear(OptimizerClass& cls) {
  // This property and the three after it share affine_field, so they are all None before
  // _initialize_linear_constraints has built the model.
  cls.def_property_readonly("linear_matrix", [](PyOptimizer& self) {
    return affine_field(self, [](const AffineModel& a) { return a.matrix; });
  });
  cls.def_property_readonly("linear_offset", [](PyOptimizer& self) {
    return affine_field(self, [](const AffineModel& a) { return a.offset; });
  });
  cls.def_property_readonly("linear_lower", [](PyOptimizer& self) {
    return affine_field(self, [](const AffineModel& a) { return a.lower; });
  });
  cls.def_property_readonly("linear_upper", [](PyOptimizer& self) {
    return affine_field(self, [](const AffineModel& a) { return a.upper; });
  });
  // The equality matrix is optional and reads as None when it has not been set.
  cls.def_property_readonly("equality_matrix", [](PyOptimizer& self) -> py::object {
    const auto& matrix = self.get().linear.equality_matrix;
    return matrix ? py::object(to_numpy(*matrix)) : py::object(py::none());
  });
  // dependent_indices is not optional, so it always converts to an array, which may be empty.
  cls.def_property_readonly("dependent_indices",
                            [](PyOptimizer& self) { return to_numpy(self.get().linear.dependent_indices); });
  // independent_indices is optional and reads as None when it has not been set.
  cls.def_property_readonly("independent_indices", [](PyOptimizer& self) -> py::object {
    const auto& indices = self.get().linear.independent_indices;
    return indices ? py::object(to_numpy(*indices)) : py::object(py::none());
  });

  // The reference design is converted on every rank before the collective initialization, since
  // each rank takes part in it.
  cls.def(
      "_initialize_linear_constraints",
      [](PyOptimizer& self, py::object x_reference) { self.get().initialize_linear_constraints(to_vector(x_reference)); },
      "x_reference"_a,
      "Recover every linear constraint as an exact affine function of the active design.\n\n"
      "Parameters\n----------\nx_reference : array_like\n    The design just analysed.\n\n"
      "Returns\n-------\nNone\n\nNotes\n-----\nCollective: every rank requests the total derivatives and "
      "reads the linear responses; rank 0 assembles the model and broadcasts it. Every rank raises "
      "\"Unable to initialize linear constraints: ...\" when any rank failed.");
  cls.def(
      "_initialize_equality_reduction", [](PyOptimizer& self) { self.get().initialize_equality_reduction(); },
      "Split the active coordinates into dependent and independent ones by pivoted QR of the equality rows.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nNone");
  cls.def(
      "_assemble_linear_constraints",
      [](PyOptimizer& self, py::object x_reference, py::object totals, py::object response_values) {
        // Both None checks run before any conversion and raise the TypeError Python gives when
        // None is indexed.
        if (totals.is_none() || response_values.is_none())
          throw py::type_error("'NoneType' object is not subscriptable");
        // The model is returned to Python as a tuple and is not stored through this call; the
        // optimizer's own linear state is left to _initialize_linear_constraints.
        AffineModel affine = self.get().assemble_linear_constraints(to_vector(x_reference), to_totals(totals),
                                                                    to_responses(response_values));
        // The tuple order (matrix, offset, lower, upper) matches the docstring and the AffineModel
        // fields.
        return py::make_tuple(to_numpy(affine.matrix), to_numpy(affine.offset), to_numpy(affine.lower),
                              to_numpy(affine.upper));
      },
      "x_reference"_a, "totals"_a, "response_values"_a,
      "Assemble the affine model of the linear constraints from derivatives and reference values.\n\n"
      "Parameters\n----------\nx_reference : array_like\ntotals : dict\n    Keyed by (constraint, design "
      "variable).\nresponse_values : dict\n\nReturns\n-------\ntuple of ndarray\n    (matrix, offset, lower, upper).");
  cls.def(
      "_internal_scipy_linear_constraints",
      [](PyOptimizer& self) {
        py::list out;
        // Passes the optional affine model through, so the helper receives the current state even
        // before initialization. Each group becomes one (matrix, lower, upper) tuple.
        for (const auto& group : driver_scaled_linear_constraints(self.get().model, self.get().linear.affine))
          out.append(py::make_tuple(to_numpy(group.matrix), to_numpy(group.lower), to_numpy(group.upper)));
        return out;
      },
      "The linear constraints in driver-scaled coordinates for the acquisition search.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nlist of tuple\n    (matrix, lower, upper) per group: "
      "the equality rows first, then the inequality rows; an empty group is left out.");
  cls.def(
      "_is_linearly_feasible",
      [](PyOptimizer& self, py::object x, py::object relative_tol) {
        if (!self.get().linear.affine) return true;  // x is not examined without an affine model
        // optional_tolerance turns None into an empty tolerance, which the docstring says falls
        // back to cstr_tol.
        return self.get().is_linearly_feasible(to_vector(x), optional_tolerance(relative_tol));
      },
      "x"_a, "relative_tol"_a = py::none(),
      "Whether a design satisfies every linear constraint within the relative tolerance.\n\n"
      "Parameters\n----------\nx : array_like\nrelative_tol : float, optional\n    Default cstr_tol.\n\n"
      "Returns\n-------\nbool");
}

}  // namespace tarnwick::ego::python
