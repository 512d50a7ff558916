#pragma once
// The Python class ego_optimizer: the core optimizer plus the Python objects
// it was built on. Each bind_*.cc file adds one subsystem's methods and
// attributes to the class; none of them holds logic of its own.

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/python/host_world.h"

namespace tarnwick::ego::python {

namespace py = pybind11;

struct PyOptimizer {
  py::object prob;
  py::object comm;
  std::unique_ptr<HostProblem> host_problem;
  std::unique_ptr<HostCommunicator> host_comm;
  HostConsole console;
  std::unique_ptr<EgoOptimizer> core;
  // constraint_models as Python sees it: a plain list, the same object at
  // every read until the core trains new models, and changed in place by
  // whoever holds it. The core takes its models from it at every call that
  // uses them (with_listed_models).
  py::list constraint_models;
  std::vector<std::shared_ptr<SurrogateModel>> listed_models;  ///< the core's models the list shows

  EgoOptimizer& get() { return *core; }
  // The list, made anew from the core's models when a training replaced them.
  py::list& constraint_model_list();
  // The core, its constraint_models taken from the list first.
  EgoOptimizer& with_listed_models();
};

using OptimizerClass = py::class_<PyOptimizer>;

void bind_construction(OptimizerClass& cls);
void bind_problem(OptimizerClass& cls);
void bind_linear(OptimizerClass& cls);
void bind_evaluation(OptimizerClass& cls);
void bind_sampling(OptimizerClass& cls);
void bind_surrogate(OptimizerClass& cls);
void bind_report(OptimizerClass& cls);
void bind_driver(OptimizerClass& cls);
void bind_kriging(py::module_& m);
// Module-level classes of the sampling subsystem (LHS).
void bind_sampling_module(py::module_& m);

}  // namespace tarnwick::ego::python
