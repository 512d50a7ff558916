#pragma once
// The outcome of one accepted analysis, and the sample histories built from
// such outcomes on rank 0.

#include <Eigen/Dense>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::ego {

struct Evaluation {
  double objective = 0.0;
  /// every constraint, linear and nonlinear, in constraint order:
  /// name -> its actual values, flattened row-major
  std::vector<std::pair<std::string, Eigen::VectorXd>> constraint_values;

  // The values of the named constraint; throws KeyError when it is missing.
  const Eigen::VectorXd& values_of(const std::string& name) const;
};

// Rank 0's memory of every analysed design. The four first lists are
// parallel: position i describes the i-th successful evaluation.
struct SampleHistory {
  std::vector<Eigen::VectorXd> x_data;
  std::vector<double> objective_data;
  std::vector<Eigen::VectorXd> constraint_data;  ///< nonlinear term values, term order
  std::vector<bool> feasible_data;
  std::vector<Eigen::VectorXd> failed_x_data;    ///< distinct failed designs
};

}  // namespace tarnwick::ego
