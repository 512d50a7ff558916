#pragma once
// One ledger record: the history entry of one recorded sample.
//
//   sample_id         its 0-based position in the ledger, loaded records included
//   source            "baseline", "doe", "infill", or whatever label the caller gave
//   status            "success" with an evaluation, "failed" without
//   design_vector     the active design, always a flat list
//   design_variables  name -> the variable's whole value in its shape (fixed
//                     entries at their parsed values), see history_value.h
// and for a success only:
//   objective         {objective_name: value}
//   constraints       name -> actual values, every constraint
//   feasible          the caller's actual-feasibility flag

#include <Eigen/Dense>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// The record's design_variables member for the active design x: every
// variable by name, its fixed entries at their parsed values. Raises
// ValueError when x does not hold exactly one value per active entry.
nlohmann::json design_variables_of(const std::vector<DesignVarEntry>& design_vars, const Eigen::VectorXd& x);

// Raises ValueError when x does not hold exactly one value per active entry
// of the design variables; feasible is read only with an evaluation.
nlohmann::json build_history_record(const ProblemModel& model, std::size_t sample_id, const Eigen::VectorXd& x,
                                    const std::optional<Evaluation>& evaluation, const std::string& source,
                                    bool feasible);

}  // namespace tarnwick::ego
