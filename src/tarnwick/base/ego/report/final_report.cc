/*
 * Builds the closing report as lines between two 72-character rules: design labels with their
 * values, the objective, then each constraint's array text. The caller prints them one message per
 * line.
 */
#include "tarnwick/base/ego/report/final_report.h"

#include <algorithm>

#include "tarnwick/base/ego/problem/array_text.h"

namespace tarnwick::ego {

std::vector<std::string> final_result_lines(const std::vector<std::string>& labels,
                                            const std::string& objective_name, const Eigen::VectorXd& x_opt,
                                            const Evaluation& evaluation) {
  const std::string rule(72, '=');
  std::vector<std::string> lines{rule, "EGO optimization finished", "Optimized design variables:"};
  const auto count = std::min<std::size_t>(labels.size(), static_cast<std::size_t>(x_opt.size()));
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back("  " + labels[i] + " = " + format_g(x_opt(static_cast<Eigen::Index>(i)), 12));
  lines.push_back("Objective " + objective_name + " = " + format_g(evaluation.objective, 12));
  lines.push_back("Constraints:");
  // Constraints follow the evaluation's own order of constraint_values. Without constraints,
  // "Constraints:" is followed directly by the closing rule.
  for (const auto& [name, values] : evaluation.constraint_values)
    lines.push_back("  " + name + " = " + array_text(values, 12));
  lines.push_back(rule);
  return lines;
}

}  // namespace tarnwick::ego
