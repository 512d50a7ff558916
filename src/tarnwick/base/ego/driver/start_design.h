#pragma once
// Checks of the user's start design, which the run analyses as its baseline
// wherever it lies.

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ego {

// The warning for a start design outside the design box, naming every
// coordinate outside its bounds (the box test of is_within_design_bounds,
// coordinate by coordinate); absent when x lies in the box. labels and the
// rows of xlimits are the active coordinates, in x's order.
std::optional<std::string> start_design_box_warning(const Eigen::MatrixXd& xlimits,
                                                    const std::vector<std::string>& labels, const Eigen::VectorXd& x);

}  // namespace tarnwick::ego
