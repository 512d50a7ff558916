#pragma once
// Problem models built by hand for the tests of the linear constraint model,
// without parsing a problem.

#include <Eigen/Dense>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego::testing {

// A design variable of the given shape and values; active[i] marks flat
// entry i non-fixed (all active when empty). Bounds are -10 and 10.
DesignVarEntry design_entry(const std::string& name, Shape shape, std::vector<double> values,
                            std::vector<bool> active = {});

// A model over these design variables and constraints: the constraints
// flagged linear are its linear ones, in order; every active coordinate
// has bounds -10, 10, scaler 1 and adder 0; every constraint has driver
// scalers of 1, as many as constraint_sizes gives for it.
ProblemModel hand_built_model(std::vector<DesignVarEntry> design_vars, MetaList constraints,
                              const std::vector<Eigen::Index>& constraint_sizes);

// Response bounds of unscaled metadata: "equals" when present, else "lower"
// and "upper", each spread over size entries, with the absent-bound
// sentinels (<= -1e20, >= 1e20) turned into infinities.
std::pair<Eigen::VectorXd, Eigen::VectorXd> unscaled_response_bounds(const VariableMeta& meta, Eigen::Index size);

}  // namespace tarnwick::ego::testing
