#pragma once
// The closing report of a run: the verified design, its objective and the
// actual value of every constraint. One text per console message, in print
// order; a wrapped array text is one message.

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/evaluation.h"

namespace tarnwick::ego {

// labels and x_opt are paired position by position up to the shorter one.
std::vector<std::string> final_result_lines(const std::vector<std::string>& labels,
                                            const std::string& objective_name, const Eigen::VectorXd& x_opt,
                                            const Evaluation& evaluation);

}  // namespace tarnwick::ego
