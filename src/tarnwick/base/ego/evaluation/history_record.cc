#include "tarnwick/base/ego/evaluation/history_record.h"

#include "tarnwick/base/ego/evaluation/history_value.h"
#include "tarnwick/base/ego/problem/design_values.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

nlohmann::json design_variables_of(const std::vector<DesignVarEntry>& design_vars, const Eigen::VectorXd& x) {
  Eigen::Index active_total = 0;
  for (const DesignVarEntry& entry : design_vars) active_total += entry.active_count();
  if (x.size() != active_total)
    throw ValueError("The design has " + std::to_string(x.size()) + " entries where the design variables have " +
                     std::to_string(active_total) + " active entries.");
  nlohmann::json values = nlohmann::json::object();
  Eigen::Index start = 0;
  for (const DesignVarEntry& entry : design_vars) {
    values[entry.name] = serialize_history_value(full_design_value(entry, x.data() + start));
    start += entry.active_count();
  }
  return values;
}

nlohmann::json build_history_record(const ProblemModel& model, std::size_t sample_id, const Eigen::VectorXd& x,
                                    const std::optional<Evaluation>& evaluation, const std::string& source,
                                    bool feasible) {
  nlohmann::json record = nlohmann::json::object();
  record["sample_id"] = static_cast<std::uint64_t>(sample_id);
  record["source"] = source;
  record["status"] = evaluation ? "success" : "failed";
  record["design_vector"] = nlohmann::json::array_t(x.data(), x.data() + x.size());
  record["design_variables"] = design_variables_of(model.recorded_design_vars(), x);
  if (!evaluation) return record;
  record["objective"] = {{model.objective_name, evaluation->objective}};
  nlohmann::json constraints = nlohmann::json::object();
  for (const auto& [name, values] : evaluation->constraint_values)
    constraints[name] = serialize_history_value(NdArray::vector(values));
  record["constraints"] = std::move(constraints);
  record["feasible"] = feasible;
  return record;
}

}  // namespace tarnwick::ego
