// The report methods of ego_optimizer: the formatters and the two reports.

#include <pybind11/stl.h>

#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"
#include "tarnwick/base/ego/report/expression_format.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// Converts an evaluation that must be present. None raises Python's TypeError for indexing None,
// so the reports refuse a failed analysis.
Evaluation present_evaluation(const py::object& evaluation) {
  auto pair = to_evaluation(evaluation);
  if (!pair) throw py::type_error("'NoneType' object is not subscriptable");
  return *pair;
}

}  // namespace

// Registers the formatting helpers and the two reports on the optimizer class.
void bind_report(OptimizerClass& cls) {
  cls.def(
      "_format_affine_expression",
      [](PyOptimizer& self, py::object coefficients, double offset) {
        // The coefficients are physical and in active-label order, one per active coordinate.
        return self.get().format_affine_expression(to_vector(coefficients), offset);
      },
      "coefficients"_a, "offset"_a,
      "One affine constraint row as signed terms over the active labels.\n\n"
      "Parameters\n----------\ncoefficients : array_like\n    One physical coefficient per active coordinate.\n"
      "offset : float\n\nReturns\n-------\nstr\n    For example \"1*x -2*y +0.5\"; terms whose coefficient is "
      "close to zero are left out.");
  cls.def_static(
      "_format_bounded_expression",
      [](const std::string& expression, double lower, double upper) {
        // Static: the expression and bounds are formatted without any optimizer state.
        return format_bounded_expression(expression, lower, upper);
      },
      "expression"_a, "lower"_a, "upper"_a,
      "An expression with its bounds: equality, interval, or one-sided statement.\n\n"
      "Parameters\n----------\nexpression : str\nlower, upper : float\n    Physical bounds, infinite where open."
      "\n\nReturns\n-------\nstr");
  // Static and stateless, like _format_bounded_expression.
  cls.def_static(
      "_format_bounds", [](double lower, double upper) { return format_bounds(lower, upper); }, "lower"_a,
      "upper"_a,
      "A bound pair as \"[lower:upper]\".\n\nParameters\n----------\nlower, upper : float\n\nReturns\n-------\nstr");
  cls.def(
      "_print_problem_definition",
      [](PyOptimizer& self, py::object x, py::object evaluation) {
        // Both reports need a real evaluation, so a None evaluation is refused before anything is
        // printed.
        self.get().print_problem_definition(to_vector(x), present_evaluation(evaluation));
      },
      "x"_a, "evaluation"_a,
      "Print the constrained formulation at the baseline (rank 0).\n\n"
      "Parameters\n----------\nx : array_like\n    Baseline active design.\nevaluation : tuple\n"
      "    (objective, {constraint: values}) of the baseline.\n\nReturns\n-------\nNone");
  cls.def(
      "_print_final_result",
      [](PyOptimizer& self, py::object x_opt, py::object evaluation) {
        // Same conversion as the problem report, applied to the verified design.
        self.get().print_final_result(to_vector(x_opt), present_evaluation(evaluation));
      },
      "x_opt"_a, "evaluation"_a,
      "Print the verified design, its objective and every constraint value (rank 0).\n\n"
      "Parameters\n----------\nx_opt : array_like\nevaluation : tuple\n    (objective, {constraint: values}) of "
      "the verification analysis.\n\nReturns\n-------\nNone");
}

}  // namespace tarnwick::ego::python
