// The driver of ego_optimizer: run and its low-EI controls.

#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

// Binds run, which returns a tuple of a NumPy array and the objective, together with three integer
// properties that tune the stop on low expected improvement.
void bind_driver(OptimizerClass& cls) {
  cls.def(
      "run",
      [](PyOptimizer& self) {
        RunResult result = self.with_listed_models().run();
        // x_opt is copied into a NumPy array; objective_opt is returned as a Python float.
        return py::make_tuple(to_numpy(result.x_opt), result.objective_opt);
      },
      "Run the constrained EGO optimization on every MPI process.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\ntuple\n    (x_opt, objective_opt): the recorded "
      "active design of the best actually feasible sample and the objective of its verification analysis, "
      "identical on every process.\n\nRaises\n------\nRuntimeError\n    On every process, when the baseline "
      "analysis, the initial DOE, an infill selection or the final verification fails, or when no sample "
      "is feasible.\n\nNotes\n-----\nCollective: every process must call it. An interruption on one process "
      "aborts the MPI job.");
  // Each setter takes long long, so pybind11 raises TypeError for anything that does not convert
  // to an integer. No range is checked, and according to the documents, run sets the values
  // itself, replacing any set before it.
  cls.def_property(
      "low_ei_iteration_limit", [](PyOptimizer& self) { return self.get().low_ei_iteration_limit; },
      [](PyOptimizer& self, long long value) { self.get().low_ei_iteration_limit = value; },
      "Consecutive confirmed low-EI iterations that end the run (set to 3 by run).");
  cls.def_property(
      "low_ei_retry_multiplier", [](PyOptimizer& self) { return self.get().low_ei_retry_multiplier; },
      [](PyOptimizer& self, long long value) { self.get().low_ei_retry_multiplier = value; },
      "Size of the low-EI confirmation search in units of n_multi_start (set to 2 by run).");
  cls.def_property(
      "consecutive_low_ei_iterations", [](PyOptimizer& self) { return self.get().consecutive_low_ei_iterations; },
      [](PyOptimizer& self, long long value) { self.get().consecutive_low_ei_iterations = value; },
      "Consecutive confirmed low-EI iterations so far (rank 0; reset to 0 by run).");
}

}  // namespace tarnwick::ego::python
