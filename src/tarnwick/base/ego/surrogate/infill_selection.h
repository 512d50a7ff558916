#pragma once
// What one acquisition search hands back to the driver.

#include <Eigen/Dense>
#include <optional>
#include <string>

namespace tarnwick::ego {

// The design chosen by one multistart search.
struct InfillSelection {
  Eigen::VectorXd x_infill;         ///< physical active design (the search's own copy)
  double maximum_ei = 0.0;          ///< physical EI of x_infill, computed at selection
  bool used_successful_slsqp = false;  ///< an accepted SLSQP result, not a fallback start
  std::string selection_label;      ///< "multistart point 03/20 (SLSQP result)"
};

// EI of the selected infill over the objective scale; both absent while no
// sample is actually feasible.
struct RelativeEi {
  std::optional<double> relative_ei;
  std::optional<double> objective_scale;
};

}  // namespace tarnwick::ego
