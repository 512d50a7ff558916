// The surrogate methods and attributes of ego_optimizer: the models, EI,
// predicted feasibility, the predicted constraint maps, training and the
// infill search.

#include <pybind11/stl.h>

#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/host_surrogate.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// Each Python model is converted with to_surrogate's flag set to false; the objective setter
// passes true. An empty list gives an empty vector.
std::vector<std::shared_ptr<SurrogateModel>> to_surrogates(const py::list& models) {
  std::vector<std::shared_ptr<SurrogateModel>> out;
  for (auto model : models) out.push_back(to_surrogate(model, false));
  return out;
}

// The list's models into the core.
void take_listed_models(PyOptimizer& self) {
  // The Python list is the source here: every entry is converted again and replaces the core's
  // whole constraint vector.
  self.get().constraint_models = to_surrogates(self.constraint_models);
  // Recording the same vector as listed_models marks the list and the core as in step, so
  // constraint_model_list will not rebuild the list.
  self.listed_models = self.get().constraint_models;
}

py::object optional_float(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// One constraint map as SciPy takes it, its callables backed by the core's.
py::dict to_scipy_map(const NonlinearConstraintMap& map, const py::object& owner) {
  py::dict out;
  out["type"] = map.type;
  // The lambdas capture owner, the Python optimizer object, so it outlives any SciPy callable
  // built from it. x is flattened to a vector before the core's function is called.
  out["fun"] = py::cpp_function([fun = map.fun, owner](const py::object& x) { return fun(to_vector(x)); }, "x"_a);
  // The "jac" key is set only when the core supplies a Jacobian; otherwise the dict holds just
  // "type" and "fun".
  if (map.jac)
    out["jac"] = py::cpp_function([jac = map.jac, owner](const py::object& x) { return to_numpy(jac(to_vector(x))); },
                                  "x"_a);
  return out;
}

}  // namespace

py::list& PyOptimizer::constraint_model_list() {
  // The vectors compare their shared_ptrs element by element, so the list is rebuilt only when the
  // core holds different model objects, for example after training replaced them. Otherwise the
  // same list object, and any Python reference to it, is kept.
  if (get().constraint_models != listed_models) {
    constraint_models = py::list();
    for (const auto& model : get().constraint_models) constraint_models.append(from_surrogate(model));
    listed_models = get().constraint_models;
  }
  return constraint_models;
}

EgoOptimizer& PyOptimizer::with_listed_models() {
  // The order matters: pushing the list first would overwrite newly trained models with the stale
  // ones. After the refresh, in-place edits made to the list from Python are pushed back into the
  // core.
  constraint_model_list();  // a training's models first become the list
  take_listed_models(*this);
  return get();
}

void bind_surrogate(OptimizerClass& cls) {
  cls.def_property(
      "objective_model", [](PyOptimizer& self) { return from_surrogate(self.get().objective_model); },
      [](PyOptimizer& self, py::object model) { self.get().objective_model = to_surrogate(model, true); });
  cls.def_property(
      "constraint_models", [](PyOptimizer& self) { return self.constraint_model_list(); },
      [](PyOptimizer& self, const py::object& models) {
        // A list given is the attribute itself; any other iterable becomes one.
        self.constraint_models = py::isinstance<py::list>(models) ? py::reinterpret_borrow<py::list>(models)
                                                                   : py::list(models);
        // The models are converted straight away, so a model that to_surrogate rejects fails here
        // in the setter.
        take_listed_models(self);
      });

  cls.def(
      "ei", [](PyOptimizer& self, py::object x) { return to_numpy(self.get().ei(to_design_rows(x))); }, "x"_a,
      "Expected improvement of one design or of each row of a matrix of designs.\n\n"
      "Parameters\n----------\nx : array_like\n    Physical active design vector, or one per row.\n\n"
      "Returns\n-------\nndarray\n    One EI per row, in objective units.");
  cls.def(
      "_ei_gradient", [](PyOptimizer& self, py::object x) { return to_numpy(self.get().ei_gradient(to_design_rows(x))); },
      "x"_a,
      "Analytic gradient of the expected improvement at exactly one physical design.\n\n"
      "Parameters\n----------\nx : array_like\n\nReturns\n-------\nndarray\n    dEI/dx per active coordinate.");
  cls.def(
      "_relative_ei",
      [](PyOptimizer& self, double maximum_ei) {
        const RelativeEi result = self.get().relative_ei(maximum_ei);
        // Each part is None when the core left it unset.
        return py::make_tuple(optional_float(result.relative_ei), optional_float(result.objective_scale));
      },
      "maximum_ei"_a,
      "EI over the objective scale of the actually feasible samples.\n\n"
      "Parameters\n----------\nmaximum_ei : float\n\nReturns\n-------\ntuple\n    (relative_ei, objective_scale), "
      "both None while no sample is actually feasible.");
  cls.def(
      "_is_predicted_feasible",
      [](PyOptimizer& self, py::object x) { return self.with_listed_models().is_predicted_feasible(to_vector(x)); },
      "x"_a,
      "Whether a design meets the linear rows and every predicted nonlinear term within infill_postcheck_tol.\n\n"
      "Parameters\n----------\nx : array_like\n\nReturns\n-------\nbool");
  cls.def(
      "_scipy_nonlinear_constraints",
      [](py::object self, const py::object& use_analytic_gradients) {
        // PyObject_IsTrue accepts any object and returns 1, 0, or -1 on error.
        const int analytic = PyObject_IsTrue(use_analytic_gradients.ptr());
        if (analytic < 0) throw py::error_already_set();  // the flag's own error, as it raised it
        // self stays a py::object so that it can be passed to to_scipy_map as the owner the
        // callables keep alive.
        EgoOptimizer& core = self.cast<PyOptimizer&>().with_listed_models();
        py::list out;
        for (const auto& map : core.scipy_nonlinear_constraints(analytic == 1)) out.append(to_scipy_map(map, self));
        return out;
      },
      "use_analytic_gradients"_a,
      "The predicted nonlinear constraints as SciPy SLSQP constraint dicts in driver-scaled coordinates.\n\n"
      "Parameters\n----------\nuse_analytic_gradients : bool\n    Add each map's analytic \"jac\".\n\n"
      "Returns\n-------\nlist of dict\n    One \"ineq\" map per finite bound of each term, lower first.");
  cls.def(
      "_train_surrogates", [](PyOptimizer& self) { self.get().train_surrogates(); },
      "Fit the Kriging models of the objective and of every nonlinear term to every successful sample.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nNone");
  cls.def(
      "_find_infill",
      [](PyOptimizer& self, py::object start_points) {
        // An empty start set has no rows, whatever its shape.
        const bool empty = to_ndarray(start_points).size() == 0;
        // A zero-row start set keeps the model's dimension as its column count, matching the width
        // of real designs.
        const InfillSelection s = self.with_listed_models().find_infill(
            empty ? Eigen::MatrixXd(0, self.get().model.dimension()) : to_design_rows(start_points));
        // The tuple's element order follows the Returns section of the docstring below.
        return py::make_tuple(to_numpy(s.x_infill), s.maximum_ei, s.used_successful_slsqp, s.selection_label);
      },
      "start_points"_a,
      "Multistart SLSQP search of the expected improvement under the bounds, the linear constraints and the "
      "predicted nonlinear constraints.\n\n"
      "Parameters\n----------\nstart_points : array_like\n    Physical start designs, one per row.\n\n"
      "Returns\n-------\ntuple\n    (x_infill, maximum_ei, used_successful_slsqp, selection_label).\n\n"
      "Raises\n------\n_InfillSelectionError\n    When the start set gives no usable design.");
}

}  // namespace tarnwick::ego::python
