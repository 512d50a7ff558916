// Rank 0's memory of analysed designs: actual feasibility, the sample
// histories, the failed designs and the known-design test.

#include <cmath>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/response_bounds.h"
#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {

namespace {

// Two designs closer than this in normalized coordinates are the same design.
constexpr double kSameDesignDistance = 1e-10;

// Whether point is the same design as any of designs (scanned in order, up
// to the first match).
bool is_same_as_any(const EgoOptimizer& optimizer, const Eigen::VectorXd& point,
                    const std::vector<Eigen::VectorXd>& designs) {
  for (const auto& known : designs)
    if (optimizer.normalized_distance(point, known) < kSameDesignDistance) return true;
  return false;
}

}  // namespace

bool EgoOptimizer::is_evaluation_feasible(const Eigen::VectorXd& x, const Evaluation& evaluation) const {
  // A design outside the box (a start design the user set there) may meet
  // every constraint, but it is no answer to the problem.
  if (!is_within_design_bounds(x)) return false;
  // Linear rows are judged by the exact affine model at x, not by the
  // analysed values; nonlinear entries by their actual values. Without the
  // model (its recovery failed after this analysis), the linear rows too are
  // judged by their analysed values.
  if (!is_linearly_feasible(x)) return false;
  const auto values_within_bounds = [&](std::size_t position) {
    const VariableMeta& meta = model.constraints[position];
    const Eigen::VectorXd& value = evaluation.values_of(meta.name);
    const auto [lower, upper] = response_bounds(meta, value.size());
    for (Eigen::Index i = 0; i < value.size(); ++i) {
      const double item = value(i), low = lower(i), high = upper(i);
      if (std::isfinite(low) && std::isfinite(high) && isclose(low, high)) {
        // An equality entry: distance and allowance both from the target.
        if (std::abs(item - low) > constraint_tolerance(low)) return false;
        continue;
      }
      if (std::isfinite(low) && item < low - constraint_tolerance(low)) return false;
      if (std::isfinite(high) && item > high + constraint_tolerance(high)) return false;
    }
    return true;
  };
  if (!linear.affine)
    for (std::size_t position : model.linear_constraints)
      if (!values_within_bounds(position)) return false;
  for (std::size_t position : model.nonlinear_constraints)
    if (!values_within_bounds(position)) return false;
  return true;
}

bool EgoOptimizer::record_evaluation(const Eigen::VectorXd& x, const std::optional<Evaluation>& evaluation,
                                     const std::string& sample_source, bool save_history) {
  if (!evaluation) {
    record_failed_design(x, sample_source, save_history);
    return false;
  }
  // Everything that can fail is looked up before anything is appended, so a
  // bad evaluation leaves the four histories in step.
  Eigen::VectorXd nonlinear_values(static_cast<Eigen::Index>(model.nonlinear_terms.size()));
  for (std::size_t k = 0; k < model.nonlinear_terms.size(); ++k) {
    const NonlinearTerm& term = model.nonlinear_terms[k];
    const Eigen::VectorXd& values = evaluation->values_of(term.name);
    if (term.index >= values.size())
      throw IndexError("index " + std::to_string(term.index) + " is out of bounds for axis 0 with size " +
                       std::to_string(values.size()));
    nonlinear_values(static_cast<Eigen::Index>(k)) = values(term.index);
  }
  const bool feasible = is_evaluation_feasible(x, *evaluation);
  samples.x_data.push_back(x);
  samples.objective_data.push_back(evaluation->objective);
  samples.constraint_data.push_back(nonlinear_values);
  samples.feasible_data.push_back(feasible);
  if (save_history) append_history_record(x, evaluation, sample_source, feasible);
  return feasible;
}

void EgoOptimizer::judge_last_sample_again(const Eigen::VectorXd& x, const Evaluation& evaluation) {
  const bool feasible = is_evaluation_feasible(x, evaluation);
  if (feasible == samples.feasible_data.back()) return;
  samples.feasible_data.back() = feasible;
  ledger.records.back()["feasible"] = feasible;
  write_history_file();
}

void EgoOptimizer::record_failed_design(const Eigen::VectorXd& x, const std::string& sample_source,
                                        bool save_history) {
  if (!is_same_as_any(*this, x, samples.failed_x_data)) samples.failed_x_data.push_back(x);
  // The ledger counts every failed analysis, repeats included.
  if (save_history) append_history_record(x, std::nullopt, sample_source, false);
}

bool EgoOptimizer::is_known_point(const Eigen::VectorXd& point) const {
  const bool successful_match = is_same_as_any(*this, point, samples.x_data);
  const bool failed_match = is_same_as_any(*this, point, samples.failed_x_data);
  return successful_match || failed_match;
}

}  // namespace tarnwick::ego
