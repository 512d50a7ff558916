#pragma once
// The Python class ego_optimizer: the core optimizer plus the Python objects
// it was built on. Each bind_*.cc file adds one subsystem's methods and
// attributes to the class; none of them holds logic of its own.

#include <pybind11/pybind11.h>

#include <memory>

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

  EgoOptimizer& get() { return *core; }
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
