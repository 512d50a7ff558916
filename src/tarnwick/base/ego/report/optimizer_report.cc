// The report members of EgoOptimizer: thin prints over the pure formatters.

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/report/expression_format.h"
#include "tarnwick/base/ego/report/final_report.h"
#include "tarnwick/base/ego/report/formulation_report.h"

namespace tarnwick::ego {

// Formats against the model's active labels, so the coefficients must follow the active-coordinate
// order.
std::string EgoOptimizer::format_affine_expression(const Eigen::VectorXd& coefficients, double offset) const {
  return ego::format_affine_expression(coefficients, offset, model.active_labels);
}

// Passes linear.affine through even when it is empty, since the formatter reads it only for linear
// constraints. Each line goes out as its own print_info message.
void EgoOptimizer::print_problem_definition(const Eigen::VectorXd& x, const Evaluation& evaluation) {
  for (const std::string& line : problem_definition_lines(model, controls, linear.affine, x, evaluation))
    print_info(line);
}

// x_opt is paired with model.active_labels position by position, up to the shorter of the two.
void EgoOptimizer::print_final_result(const Eigen::VectorXd& x_opt, const Evaluation& evaluation) {
  for (const std::string& line : final_result_lines(model.active_labels, model.objective_name, x_opt, evaluation))
    print_info(line);
}

}  // namespace tarnwick::ego
