/*
 * Tests each start-design coordinate against its own row of the box, then joins the phrases for
 * the failing coordinates into one comma-separated warning; each phrase gives the label, the value
 * and the bound it breaks.
 */
#include "tarnwick/base/ego/driver/start_design.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/sampling/design_box.h"

namespace tarnwick::ego {

std::optional<std::string> start_design_box_warning(const Eigen::MatrixXd& xlimits,
                                                    const std::vector<std::string>& labels, const Eigen::VectorXd& x) {
  std::vector<std::string> entries;
  for (Eigen::Index k = 0; k < x.size(); ++k) {
    const double value = x(k), lower = xlimits(k, 0), upper = xlimits(k, 1);
    // A one-row box runs the full box test on each coordinate, round-off allowance included.
    if (is_within_design_bounds(xlimits.row(k), Eigen::VectorXd::Constant(1, value))) continue;
    // A value that fails the test but is neither below nor above, such as NaN, is described by its
    // whole interval instead.
    const std::string where = value < lower   ? "below its lower bound " + format_g(lower, 12)
                              : value > upper ? "above its upper bound " + format_g(upper, 12)
                                              : fmt::format("outside [{}:{}]", format_g(lower, 12), format_g(upper, 12));
    // labels must have an entry for every coordinate of x.
    entries.push_back(fmt::format("{} = {} is {}", labels.at(static_cast<std::size_t>(k)), format_g(value, 12), where));
  }
  if (entries.empty()) return std::nullopt;
  return fmt::format("WARNING: The start design lies outside the design-variable bounds: {}. It is analysed as the "
                     "baseline, but a design outside the bounds is judged infeasible and never returned as the "
                     "optimum.",
                     fmt::join(entries, ", "));
}

}  // namespace tarnwick::ego
