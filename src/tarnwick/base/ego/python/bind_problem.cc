// The problem model of ego_optimizer: parsed attributes, scaling, bounds,
// tolerances, distances and the transfer of designs.

#include <pybind11/stl.h>

#include "tarnwick/base/ego/problem/response_bounds.h"
#include "tarnwick/base/ego/problem/scaling.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// Builds one design variable's Python dict. The shape becomes a tuple, and the template, the
// active mask and the bounds become NumPy arrays.
py::dict design_var_entry(const DesignVarEntry& entry) {
  py::dict out;
  out["name"] = entry.name;
  out["shape"] = to_shape(entry.shape);
  out["template"] = to_numpy(entry.template_values);
  out["active"] = to_numpy(entry.active);
  out["lower"] = to_numpy(entry.lower);
  out["upper"] = to_numpy(entry.upper);
  return out;
}

// One nonlinear constraint term as a dict of plain Python values.
py::dict nonlinear_term(const NonlinearTerm& term) {
  py::dict out;
  out["name"] = term.name;
  out["index"] = term.index;
  out["lower"] = term.lower;
  out["upper"] = term.upper;
  out["scaler"] = term.scaler;
  return out;
}

// The constraints' own metadata dicts, those at the given positions.
py::dict constraint_subset(PyOptimizer& self, const std::vector<std::size_t>& positions) {
  // Reads the metadata dict from the host problem, not from the parsed model. Each name is taken
  // from the model's constraints at the given position.
  const py::dict& all = self.host_problem->constraints_dict();
  py::dict out;
  for (std::size_t position : positions) {
    const std::string& name = self.get().model.constraints[position].name;
    // The stored values are the same Python objects held in the full dict, and the output follows
    // the order of positions.
    out[py::str(name)] = all[py::str(name)];
  }
  return out;
}

// A design or a matrix of designs (one per row), converted row by row.
template <class Convert>
py::array_t<double> per_design(const py::object& x, Convert convert) {
  // Any array that is not 2-D, whether 0-D, 1-D or higher, is converted as one design from its
  // flat values.
  NdArray value = to_ndarray(x);
  if (value.ndim() != 2) return to_numpy(convert(value.values));
  // For a 3 x 2 input, each of the 3 rows of 2 entries is converted on its own, and the result
  // keeps the 3 x 2 shape.
  const Eigen::Index rows = value.shape[0], cols = value.shape[1];
  Eigen::MatrixXd out(rows, cols);
  for (Eigen::Index i = 0; i < rows; ++i) {
    // Row i starts at i * cols because NdArray stores values in row-major order.
    Eigen::VectorXd row = value.values.segment(i * cols, cols);
    // convert must return cols entries per row, or the row assignment does not fit the output.
    out.row(i) = convert(row).transpose();
  }
  return to_numpy(out);
}

// An entry count as NumPy takes a shape: an integer, never negative.
Eigen::Index entry_count(const py::object& size) {
  // operator.index accepts ints and objects with __index__ but refuses floats with a TypeError, as
  // NumPy does for a shape.
  const auto count = py::module_::import("operator").attr("index")(size).cast<Eigen::Index>();
  // The message matches NumPy's own text for a negative dimension.
  if (count < 0) throw py::value_error("negative dimensions are not allowed");
  return count;
}

}  // namespace

// Registers the problem-model properties and the scaling, bounds, tolerance, distance and
// design-transfer methods. Apart from constraints and the constraint subsets, which use the host
// problem's dict, the properties read the model built by _parse_problem.
void bind_problem(OptimizerClass& cls) {
  // Returns the host problem's own dict object, not a copy built from the parsed model.
  cls.def_property_readonly("constraints",
                            [](PyOptimizer& self) { return self.host_problem->constraints_dict(); });
  cls.def_property_readonly("objective_name", [](PyOptimizer& self) { return self.get().model.objective_name; });
  cls.def_property_readonly("objective_scaler",
                            [](PyOptimizer& self) { return self.get().model.objective_scaler; });
  // Holds only the linear constraints' metadata, keyed by name, in the model's order of linear
  // positions.
  cls.def_property_readonly("linear_constraints", [](PyOptimizer& self) {
    return constraint_subset(self, self.get().model.linear_constraints);
  });
  cls.def_property_readonly("nonlinear_constraints", [](PyOptimizer& self) {
    return constraint_subset(self, self.get().model.nonlinear_constraints);
  });
  cls.def_property_readonly("design_vars", [](PyOptimizer& self) {
    py::list out;
    for (const auto& entry : self.get().model.design_vars) out.append(design_var_entry(entry));
    return out;
  });
  cls.def_property_readonly(
      "active_labels", [](PyOptimizer& self) { return self.get().model.active_labels; },
      "Names of the active design entries, in the order of the active design vector and of x_opt.\n\n"
      "list of str: the design variable's name for a one-entry variable, else the name and the entry's flat "
      "index, as \"x[2]\". Fixed entries are left out.");
  cls.def_property_readonly("xlimits", [](PyOptimizer& self) { return to_numpy(self.get().model.xlimits); });
  cls.def_property_readonly("x_scaler", [](PyOptimizer& self) { return to_numpy(self.get().model.x_scaler); });
  cls.def_property_readonly("x_adder", [](PyOptimizer& self) { return to_numpy(self.get().model.x_adder); });
  cls.def_property_readonly("internal_xlimits",
                            [](PyOptimizer& self) { return to_numpy(self.get().model.internal_xlimits); });
  cls.def_property_readonly("nonlinear_terms", [](PyOptimizer& self) {
    py::list out;
    for (const auto& term : self.get().model.nonlinear_terms) out.append(nonlinear_term(term));
    return out;
  });
  // Pairs each constraint name with the scaler at the same index, so constraint_scalers is read by
  // the same positions as constraints.
  cls.def_property_readonly("constraint_scalers", [](PyOptimizer& self) {
    py::dict out;
    const auto& model = self.get().model;
    for (std::size_t i = 0; i < model.constraints.size(); ++i)
      out[py::str(model.constraints[i].name)] = to_numpy(model.constraint_scalers[i]);
    return out;
  });

  cls.def(
      "_parse_problem", [](PyOptimizer& self) { self.get().parse_problem(); },
      "Parse the problem's objective, design variables and constraints into the problem model.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nNone\n\nNotes\n-----\n"
      "Reads current values collectively; rank 0 prints one warning per variable with fixed entries.");
  cls.def_static(
      "_metadata_scaling",
      [](py::object meta, py::object size) {
        // The metadata is converted with an empty name and the size is checked by entry_count
        // before scaling is expanded.
        ScalingPair pair = metadata_scaling(to_meta("", meta), entry_count(size));
        return py::make_tuple(to_numpy(pair.scaler), to_numpy(pair.adder));
      },
      "meta"_a, "size"_a,
      "Expand and validate the driver scaler and adder of one metadata entry.\n\n"
      "Parameters\n----------\nmeta : dict\n    OpenMDAO metadata (total_scaler, total_adder).\n"
      "size : int\n    Number of flat entries.\n\nReturns\n-------\ntuple of ndarray\n    (scaler, adder).");
  cls.def(
      "_scale_internal_design",
      [](PyOptimizer& self, py::object x) {
        // Accepts one design or a matrix with one design per row; the lambda captures self by
        // reference for the per-row calls.
        return per_design(x, [&](const Eigen::VectorXd& v) { return self.get().scale_internal_design(v); });
      },
      "x"_a,
      "Physical design to driver-scaled coordinates: x_scaler * (x + x_adder).\n\n"
      "Parameters\n----------\nx : array_like\n\nReturns\n-------\nndarray");
  cls.def(
      "_unscale_internal_design",
      [](PyOptimizer& self, py::object x_scaled) {
        // The inverse of _scale_internal_design, applied the same way to each row.
        return per_design(x_scaled, [&](const Eigen::VectorXd& v) { return self.get().unscale_internal_design(v); });
      },
      "x_scaled"_a,
      "Driver-scaled design back to physical units: x_scaled / x_scaler - x_adder.\n\n"
      "Parameters\n----------\nx_scaled : array_like\n\nReturns\n-------\nndarray");
  cls.def(
      "_get_active_design_vector", [](PyOptimizer& self) { return to_numpy(self.get().get_active_design_vector()); },
      "Read the problem's current active design vector (collective reads).\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nndarray");
  // x is the active design only; the fixed entries come from the values described in the
  // docstring, not from x.
  cls.def(
      "_set_design_variables", [](PyOptimizer& self, py::object x) { self.get().set_design_variables(to_vector(x)); },
      "x"_a,
      "Write an active design into the problem, fixed entries (wholly fixed variables too) at process 0's values "
      "at construction.\n\n"
      "Parameters\n----------\nx : array_like\n\nReturns\n-------\nNone");
  cls.def_static(
      "_response_bounds",
      [](py::object meta, py::object size) {
        // Same size validation as _metadata_scaling, then the bounds become a (lower, upper)
        // tuple.
        ResponseBounds bounds = response_bounds(to_meta("", meta), entry_count(size));
        return py::make_tuple(to_numpy(bounds.lower), to_numpy(bounds.upper));
      },
      "meta"_a, "size"_a,
      "Physical lower and upper bounds of one constraint's flattened response.\n\n"
      "Parameters\n----------\nmeta : dict\n    Constraint metadata.\nsize : int\n\n"
      "Returns\n-------\ntuple of ndarray\n    (lower, upper), infinite where a side is open.");
  cls.def(
      "_constraint_tolerance",
      [](PyOptimizer& self, py::object bound, py::object relative_tol) -> py::object {
        // The bound keeps its NumPy shape so the result can take the same shape.
        NdArray value = to_ndarray(bound);
        // None means the default tolerance.
        const auto tol = optional_tolerance(relative_tol);
        // A 0-D bound returns a Python float. With the docstring's formula and tol 1e-6, a bound
        // of 2 gives 2e-6 and a bound of -0.5 gives 1e-6.
        if (value.ndim() == 0) return py::float_(self.get().constraint_tolerance(value.values(0), tol));
        // Only the values are replaced, so an array bound returns an array of the same shape.
        value.values = self.get().constraint_tolerance(value.values, tol);
        return to_numpy(value);
      },
      "bound"_a, "relative_tol"_a = py::none(),
      "Absolute allowance at a bound: relative_tol (default cstr_tol) times max(|bound|, 1).\n\n"
      "Parameters\n----------\nbound : float or array_like\nrelative_tol : float, optional\n\n"
      "Returns\n-------\nfloat or ndarray");
  cls.def(
      "_normalized_distance",
      [](PyOptimizer& self, py::object first, py::object second) {
        // Both designs are converted to vectors before the distance is computed.
        return self.get().normalized_distance(to_vector(first), to_vector(second));
      },
      "first"_a, "second"_a,
      "Euclidean distance of two designs in coordinates normalized by the bound ranges.\n\n"
      "Parameters\n----------\nfirst, second : array_like\n\nReturns\n-------\nfloat");
}

}  // namespace tarnwick::ego::python
