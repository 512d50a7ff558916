#pragma once
// The constrained formulation as the optimizer understood it, evaluated at
// the baseline: one text per console line, in print order.

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// 11 fixed lines, one per active coordinate and one per scalar constraint
// entry. x: the baseline active design; evaluation: the baseline's, with an
// array for every constraint. affine: the affine model, one row per linear
// entry in constraint order; read only when there are linear constraints.
std::vector<std::string> problem_definition_lines(const ProblemModel& model, const Controls& controls,
                                                  const std::optional<AffineModel>& affine,
                                                  const Eigen::VectorXd& x, const Evaluation& evaluation);

}  // namespace tarnwick::ego
