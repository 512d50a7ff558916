// The module tarnwick.base.ego: _InfillSelectionError and ego_optimizer.

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "tarnwick/base/ego/python/host_errors.h"
#include "tarnwick/base/ego/python/native_hooks.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace py = pybind11;
using namespace tarnwick::ego::python;

namespace {

// Python help text of ego_optimizer, handed to the class binding below. It is a plain string, so
// changing its steps or limits changes no behaviour.
constexpr const char* kOptimizerDoc = R"doc(Run a serial EGO algorithm around collective OpenMDAO analyses.

Constrained Efficient Global Optimization of one scalar objective of an
OpenMDAO Problem under design-variable bounds, linear constraints (handled
exactly) and nonlinear constraints (handled through Kriging surrogates).

1. Parse and initialize the constrained formulation.
2. Construct and evaluate the initial linearly feasible DOE.
3. Perform at most ego_n_iters constrained-EGO iterations.
4. Select, verify and return the optimized sampled design.

Parameters
----------
prob : openmdao.api.Problem
    A set-up problem shared by every MPI process.
n_doe : int
    Number of initial designs (at least 2).
ego_n_iters : int
    Maximum number of EGO infill iterations (at least 0).
seed : int
    Base seed of every Latin hypercube batch.
n_multi_start : int
    Initial number of SLSQP starts per acquisition (at least 2).
cstr_tol : float
    Relative engineering tolerance of every finite response bound (> 0).
ei_tol : float
    SLSQP convergence tolerance of the expected-improvement search (> 0).
ego_tol : float
    Relative EI tolerance of the outer stopping test; 0 disables it.

Notes
-----
EGO itself is serial on rank 0 while every model evaluation is collective
over MPI.COMM_WORLD, so every process must construct the optimizer and call
run. Limit the numerical libraries to one thread per MPI process at launch
(OPENBLAS_NUM_THREADS=1, or MKL_NUM_THREADS=1 for an MKL build); the
optimizer itself reads no environment variable.
)doc";

// A dependency of the module, imported at once. When it cannot be, the
// import of this module fails with an error that says which one and why:
// pybind11 would say only "initialization failed" and leave the cause to the
// chained traceback.
py::object dependency(const char* name) {
  // Only error_already_set is caught; any other exception from the import passes through
  // unchanged.
  try {
    return py::module_::import(name);
  } catch (py::error_already_set& error) {
    // The exception's class name and message are read while the Python error is still held. The
    // new message then names the kind, such as ModuleNotFoundError, next to Python's own text.
    const std::string kind = py::str(error.type().attr("__name__"));
    const std::string text = py::str(error.value());
    // pybind11 turns a std::runtime_error leaving module initialization into a Python
    // RuntimeError, so the import fails with this text.
    throw std::runtime_error(std::string("tarnwick.base.ego needs ") + name + ", which could not be imported (" +
                             kind + ": " + text + ")");
  }
}

}  // namespace

// Module initialization, run at import. Dependencies are bound first, so a missing one stops the
// import before any class is bound; then come the exception type and its translation, the native
// hooks, and the class with its methods.
PYBIND11_MODULE(ego, m) {
  m.doc() = "Constrained EGO driver for expensive OpenMDAO problems under MPI.";
  // The dependencies, bound at import so that a missing one fails the import.
  m.attr("json") = dependency("json");
  m.attr("os") = dependency("os");
  // perf_counter is bound as the function itself, not as the time module.
  m.attr("perf_counter") = dependency("time").attr("perf_counter");
  m.attr("np") = dependency("numpy");
  m.attr("om") = dependency("openmdao.api");
  m.attr("MPI") = dependency("mpi4py.MPI");

  // PyErr_NewExceptionWithDoc returns a new reference, which reinterpret_steal takes over. The
  // type derives from RuntimeError, so an except RuntimeError in Python also catches it.
  py::object infill_error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("tarnwick.base.ego._InfillSelectionError",
                                "Identify a completed acquisition search that found no usable design.",
                                PyExc_RuntimeError, nullptr));
  m.attr("_InfillSelectionError") = infill_error;
  // The translation receives the very type object stored on the module, so a raised error and the
  // module attribute are the same class.
  register_error_translation(m, infill_error);
  install_native_phase_hooks();

  // The same class object receives members from every bind_* call that follows;
  // bind_sampling_module and bind_kriging add module-level names instead.
  OptimizerClass cls(m, "ego_optimizer", kOptimizerDoc);
  bind_construction(cls);
  bind_problem(cls);
  bind_linear(cls);
  bind_evaluation(cls);
  bind_sampling(cls);
  bind_surrogate(cls);
  bind_report(cls);
  bind_driver(cls);
  bind_sampling_module(m);
  bind_kriging(m);
}
