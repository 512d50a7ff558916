/*
 * Writes the formulation report: a fixed header with counts and tolerances, then one line per
 * active design coordinate and one per scalar constraint entry, all between two rules. Design
 * values come from x through a cursor that advances by each entry's active count. Linear entries
 * read consecutive rows of the affine model in constraint order, so x and the affine rows must
 * follow the order of model.design_vars and model.constraints. Entry counts are always taken from
 * the evaluation's arrays.
 */
#include "tarnwick/base/ego/report/formulation_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/response_bounds.h"
#include "tarnwick/base/ego/report/expression_format.h"

namespace tarnwick::ego {

namespace {

std::string g12(double value) { return format_g(value, 12); }

// A linear search of model.linear_constraints, made once per constraint.
bool is_linear(const ProblemModel& model, std::size_t position) {
  const auto& linear = model.linear_constraints;
  return std::find(linear.begin(), linear.end(), position) != linear.end();
}

// Counts scalar entries, not constraints: a vector constraint with two entries adds 2.
Eigen::Index entry_count(const Evaluation& evaluation, const ProblemModel& model,
                         const std::vector<std::size_t>& positions) {
  Eigen::Index count = 0;
  for (std::size_t position : positions) count += evaluation.values_of(model.constraints[position].name).size();
  return count;
}

void add_design_lines(const ProblemModel& model, const Eigen::VectorXd& x, std::vector<std::string>& lines) {
  // cursor marks where this entry's active coordinates start in x, and local counts the active
  // ones seen so far. A fixed coordinate therefore consumes no element of x.
  Eigen::Index cursor = 0;
  for (const DesignVarEntry& entry : model.design_vars) {
    Eigen::Index local = 0;
    for (Eigen::Index index = 0; index < entry.active.size(); ++index) {
      if (!entry.active(index)) continue;
      // A single-value variable shows its bare name; a larger one shows its index within the full
      // variable, so w's third entry reads w[2] even when w[1] is fixed.
      const std::string label =
          entry.template_values.size() == 1 ? entry.name : fmt::format("{}[{}]", entry.name, index);
      lines.push_back(fmt::format("  {} [{}] [{}:{}]", label, g12(x(cursor + local)), g12(entry.lower(index)),
                                  g12(entry.upper(index))));
      ++local;
    }
    cursor += entry.active_count();
  }
}

void add_constraint_lines(const ProblemModel& model, const std::optional<AffineModel>& affine,
                          const Evaluation& evaluation, std::vector<std::string>& lines) {
  std::string arguments;
  // The active labels joined by commas, e.g. "x, w[0], w[2]", used as the argument list of every
  // nonlinear entry.
  for (const std::string& label : model.active_labels) arguments += (arguments.empty() ? "" : ", ") + label;

  // The affine row for the next linear entry. It advances only on linear entries, so the rows
  // continue across any nonlinear constraints in between.
  Eigen::Index linear_row = 0;
  for (std::size_t position = 0; position < model.constraints.size(); ++position) {
    const VariableMeta& meta = model.constraints[position];
    const Eigen::VectorXd& values = evaluation.values_of(meta.name);
    // Bounds are built for as many entries as the evaluation reports for this constraint.
    const ResponseBounds bounds = response_bounds(meta, values.size());
    const bool linear = is_linear(model, position);
    for (Eigen::Index index = 0; index < values.size(); ++index) {
      // A constraint with a single entry gets no index suffix.
      const std::string suffix = values.size() == 1 ? "" : fmt::format("[{}]", index);
      const double lower = bounds.lower(index), upper = bounds.upper(index);
      const std::string tail =
          fmt::format(", value={}, bounds={}", g12(values(index)), format_bounds(lower, upper));
      if (linear) {
        // These messages read as Python's for subscripting None and for a NumPy index out of
        // bounds on axis 0.
        if (!affine) throw TypeError("'NoneType' object is not subscriptable");
        if (linear_row >= affine->matrix.rows())
          throw IndexError(fmt::format("index {} is out of bounds for axis 0 with size {}", linear_row,
                                       affine->matrix.rows()));
        // The row is transposed into a column to match the vector parameter of
        // format_affine_expression.
        const std::string expression = format_affine_expression(
            affine->matrix.row(linear_row).transpose(), affine->offset(linear_row), model.active_labels);
        lines.push_back("  " + meta.name + suffix + ": " + format_bounded_expression(expression, lower, upper) +
                        tail + " [linear]");
        ++linear_row;
      } else {
        // Nonlinear entries are written as a function of all active labels, with the name inside
        // the bounded expression; linear ones put the name before the algebra.
        const std::string expression = meta.name + suffix + "(" + arguments + ")";
        lines.push_back("  " + format_bounded_expression(expression, lower, upper) + tail + " [nonlinear]");
      }
    }
  }
}

}  // namespace

std::vector<std::string> problem_definition_lines(const ProblemModel& model, const Controls& controls,
                                                  const std::optional<AffineModel>& affine,
                                                  const Eigen::VectorXd& x, const Evaluation& evaluation) {
  // Both counts come from the evaluation's array sizes, so they match the number of constraint
  // lines printed below.
  const Eigen::Index linear_count = entry_count(evaluation, model, model.linear_constraints);
  const Eigen::Index nonlinear_count = entry_count(evaluation, model, model.nonlinear_constraints);
  const std::string rule(72, '=');

  // Nine fixed lines precede the design list; together with "Constraints:" and the closing rule
  // they make the 11 fixed lines.
  std::vector<std::string> lines{
      rule,
      "Constrained EGO optimization formulation",
      "Problem type: constrained scalar-objective minimization",
      fmt::format("Constraint responses: {} total ({} linear, {} nonlinear)", linear_count + nonlinear_count,
                  linear_count, nonlinear_count),
      "Constraint handling: exact affine linear constraints and Kriging-predicted nonlinear constraints",
      "Internal SLSQP scaling: OpenMDAO driver scalers/adders; all surrogate data, CFD values, feasibility "
      "checks, and reports remain physical and unscaled",
      fmt::format("Constraint tolerance: cstr_tol={} for actual feasibility; strict ei_tol={}; relative infill "
                  "post-check=10*ei_tol={}; half the post-check tolerance inside SLSQP",
                  g12(controls.cstr_tol), g12(controls.ei_tol), g12(controls.infill_postcheck_tol())),
      fmt::format("Objective: {} [{}]", model.objective_name, g12(evaluation.objective)),
      "Design variables:",
  };
  add_design_lines(model, x, lines);
  lines.push_back("Constraints:");
  add_constraint_lines(model, affine, evaluation, lines);
  lines.push_back(rule);
  return lines;
}

}  // namespace tarnwick::ego
