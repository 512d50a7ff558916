// The sampling methods and attributes of ego_optimizer, and the module's
// latent Latin hypercube generator LHS.

#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// An optional matrix becomes a NumPy array, or None while it holds no value.
py::object optional_matrix(const std::optional<Eigen::MatrixXd>& value) {
  return value ? py::object(to_numpy(*value)) : py::object(py::none());
}

// int(count); any count below 1 comes out as 0, also one beyond the 64-bit
// range, so that it is refused as a count.
long long sample_count(const py::object& count) {
  // builtins.int accepts floats, truncating 7.9 to 7 and 0.5 to 0, as well as numeric strings such
  // as "5".
  const py::object whole = py::module_::import("builtins").attr("int")(count);
  // Counts below 1, such as -3 or 0.5, come out as 0. Any other count is converted by to_int64,
  // which names "count" in its errors.
  return whole < py::int_(1) ? 0 : to_int64(whole, "count");
}

py::array_t<double> sample(PyOptimizer& self, py::object count, py::object seed, py::object excluded_points,
                           py::object criterion, py::object report_metrics) {
  // In the sampler's order: the count first, then the exclusions; the seed
  // is converted by the sampler itself, after its set-up and exclusions.
  const long long n = sample_count(count);
  // The count is checked before the exclusions or the seed are converted.
  check_sample_count(n);
  std::optional<Eigen::MatrixXd> excluded;
  // Exclusions are converted only when they are given; None stays an empty optional.
  if (!excluded_points.is_none()) excluded = to_matrix(excluded_points, "excluded_points");
  // The seed lambda defers the conversion to the sampler. The criterion goes through str() and
  // report_metrics through truthiness.
  return to_numpy(self.get().constrained_lhs_sampling(
      n, [&] { return to_int64(seed, "seed"); }, excluded, py::str(criterion), py::bool_(report_metrics)));
}

}  // namespace

// Registers the constrained sampling, bound check, initial DOE and DOE attributes on the optimizer
// class.
void bind_sampling(OptimizerClass& cls) {
  cls.def("constrained_lhs_sampling", &sample, "count"_a, "seed"_a, "excluded_points"_a = py::none(),
          "criterion"_a = "ese", "report_metrics"_a = true,
          "Sample designs that satisfy every bound and linear constraint by construction.\n\n"
          "Parameters\n----------\ncount : int\n    Number of designs (at least 1).\nseed : int\n"
          "    Seed of the latent Latin hypercube; attempt k uses seed + k.\n"
          "excluded_points : array_like or None\n    Designs (rows, or one design) the set must not repeat, on "
          "top of every successful and failed sample.\ncriterion : str\n    \"ese\" or \"cm\".\n"
          "report_metrics : bool\n    Print the normalized spread of the set.\n\n"
          "Returns\n-------\nndarray\n    count x active-dimension physical designs.\n\n"
          "Notes\n-----\nNo MPI call; within a run it is called on rank 0 only.");
  // Tests the design against xlimits with the per-coordinate slack given in the docstring.
  cls.def(
      "_is_within_design_bounds",
      [](PyOptimizer& self, py::object x) { return self.get().is_within_design_bounds(to_vector(x)); }, "x"_a,
      "Whether a design lies inside xlimits, up to 1e-12 * max(1, |x_i|) per coordinate.\n\n"
      "Parameters\n----------\nx : array_like\n\nReturns\n-------\nbool");
  // The DOE it builds is read back through doe_x.
  cls.def(
      "_build_initial_doe", [](PyOptimizer& self) { self.get().build_initial_doe(); },
      "Reuse the saved initial DOE or sample, analyse and record a new one.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nNone\n\nNotes\n-----\nCollective: one broadcast of "
      "rank 0's decision, then one collective analysis per new design.");
  // Replace the construction's placeholders.
  cls.def_property_readonly("doe_x", [](PyOptimizer& self) { return optional_matrix(self.get().doe_x); });
  // None until a value has been set.
  cls.def_property_readonly("conditional_lhs_reference_points", [](PyOptimizer& self) {
    return optional_matrix(self.get().conditional_lhs_reference_points);
  });
}

// Exposes LatinHypercube as LHS. All three constructor arguments are keyword-only, and the
// properties return what the object kept.
void bind_sampling_module(py::module_& m) {
  py::class_<LatinHypercube>(m, "LHS",
                             "Latin hypercube of a box: one point per stratum of every column.\n\n"
                             "Parameters\n----------\nxlimits : array_like\n    One row (lower, upper) per "
                             "column.\ncriterion : str\n    \"ese\" (phi_p improved by enhanced stochastic "
                             "evolution) or \"cm\" (centred maximin).\nseed : int\n    Any 64-bit integer; the "
                             "same inputs give the same points.")
      .def(py::init([](py::object xlimits, py::object criterion, py::object seed) {
             // xlimits and seed are converted with their own names for error messages, and the
             // criterion goes through str().
             return LatinHypercube(to_matrix(xlimits, "xlimits"), py::str(criterion), to_int64(seed, "seed"));
           }),
           py::kw_only(), "xlimits"_a, "criterion"_a, "seed"_a)
      .def(
          "__call__", [](const LatinHypercube& self, py::object nt) { return to_numpy(self(to_int64(nt, "nt"))); },
          "nt"_a, "The nt x len(xlimits) points.\n\nParameters\n----------\nnt : int\n\nReturns\n-------\nndarray")
      .def_property_readonly("xlimits", [](const LatinHypercube& self) { return to_numpy(self.xlimits()); })
      .def_property_readonly("criterion", &LatinHypercube::criterion_text)
      .def_property_readonly("seed", &LatinHypercube::seed);
}

}  // namespace tarnwick::ego::python
