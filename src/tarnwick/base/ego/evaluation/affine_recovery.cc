#include "tarnwick/base/ego/evaluation/affine_recovery.h"

#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/affine_payload.h"
#include "tarnwick/base/ego/evaluation/agreement.h"
#include "tarnwick/base/ego/linear/equality_split.h"

namespace tarnwick::ego {
namespace {

// What one rank reads of the problem for the recovery. Only rank 0's copy is
// used, and only when no rank failed; totals and values are then complete.
struct LinearReadings {
  Totals totals;
  ResponseValues values;
  LocalFailure failure;
};

// Derivatives of an aliased constraint's output, also keyed by the alias
// that labels the constraint in the affine model.
void key_by_constraint(const ProblemModel& model, const std::vector<std::string>& design_names, Totals& totals) {
  for (std::size_t position : model.linear_constraints) {
    const VariableMeta& meta = model.constraints.at(position);
    if (meta.response() == meta.name) continue;
    for (const std::string& design_name : design_names) {
      const auto found = totals.find({meta.response(), design_name});
      if (found != totals.end()) totals[{meta.name, design_name}] = found->second;
    }
  }
}

LinearReadings read_linear_responses(Problem& problem, const ProblemModel& model) {
  // Read through each constraint's output (an alias names no variable).
  std::vector<std::string> outputs;
  for (std::size_t position : model.linear_constraints) outputs.push_back(model.constraints.at(position).response());
  std::vector<std::string> design_names;
  for (const DesignVarEntry& entry : model.design_vars) design_names.push_back(entry.name);

  LinearReadings readings;
  readings.failure.attempt<std::exception>([&] {
    readings.totals = problem.compute_totals(outputs, design_names);
    key_by_constraint(model, design_names, readings.totals);
  });
  // Each read is collective: a rank that has failed makes the rest of them
  // all the same.
  for (std::size_t position : model.linear_constraints) {
    const VariableMeta& meta = model.constraints.at(position);
    readings.failure.attempt<std::exception>(
        [&] { readings.values.emplace_back(meta.name, problem.get_val(meta.response())); });
  }
  return readings;
}

}  // namespace

void recover_linear_model(Problem& problem, DecisionChannel& decisions, const ProblemModel& model,
                          const Eigen::VectorXd& x_reference, const AffineAssembler& assemble, LinearModel& linear,
                          std::chrono::milliseconds failure_wait) {
  if (model.linear_constraints.empty()) return;
  const LinearReadings readings = read_linear_responses(problem, model);
  const AgreedFailure agreed = agree_on_failure_within(decisions.comm(), readings.failure, "unknown error",
                                                       failure_wait, "the total derivatives of the linear constraints");
  // Between the baseline analysis and its record: a failed print of that
  // analysis waits for the record.
  AffineModel affine = decisions.broadcast_before_record<AffineModel>(
      [&] {
        if (agreed.failed) throw RuntimeError(agreed.message);
        return assemble(x_reference, readings.totals, readings.values);
      },
      kLinearConstraintsErrorPrefix);
  adopt_affine_model(linear, std::move(affine), model.design_ranges());
}

}  // namespace tarnwick::ego
