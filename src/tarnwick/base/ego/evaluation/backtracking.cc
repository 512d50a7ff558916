// Recovery from a failed infill analysis: up to five designs halfway back
// toward the closest successful, linearly feasible sample. Every decision is
// rank 0's and reaches the other ranks by broadcast, so all ranks run the
// same analyses in the same order; rank 0's own work (recording, choosing,
// printing) runs guarded and its error travels in the next broadcast.

#include <fmt/format.h>

#include <cmath>

#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {

namespace {

constexpr int kBacktrackingAttempts = 5;

}  // namespace

std::optional<Eigen::VectorXd> EgoOptimizer::closest_successful_backtracking_anchor(
    const Eigen::VectorXd& failed_x) const {
  std::optional<Eigen::VectorXd> best;
  double best_distance = 0.0;
  for (const auto& candidate : samples.x_data) {
    if (!is_linearly_feasible(candidate, controls.infill_postcheck_tol())) continue;
    const double distance = normalized_distance(candidate, failed_x);
    if (!best || distance < best_distance) {  // strict: the earlier sample wins a tie
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

BacktrackingResult EgoOptimizer::evaluate_infill_with_backtracking(const Eigen::VectorXd& x_infill,
                                                                   const std::string& label) {
  const Eigen::VectorXd failed_x = x_infill;
  const std::optional<Evaluation> evaluation =
      evaluate_collective(failed_x, label, record_case_prefix("infill"));
  // A failed print of an analysis waits until the analysis is recorded (here
  // or by the caller); the next broadcast raises it.
  const bool initial_failed = decisions.broadcast_before_record<bool>([&] { return !evaluation.has_value(); });
  if (!initial_failed) return {failed_x, evaluation};

  decisions.record_on_root([&] { record_failed_design(failed_x, "infill"); });
  const auto anchor = decisions.broadcast<std::optional<Eigen::VectorXd>>(
      [&] { return closest_successful_backtracking_anchor(failed_x); });
  auto say = [&](const std::string& message) { decisions.on_root([&] { print_info(message, true); }); };
  if (!anchor) {
    say("Infill CFD failed; backtracking skipped because no successful linearly feasible sample is available.");
    return {failed_x, std::nullopt};
  }

  say("Infill CFD failed; starting up to 5 halfway backtracking attempts toward the closest successful sample.");
  for (int attempt = 1; attempt <= kBacktrackingAttempts; ++attempt) {
    const double fraction = std::pow(0.5, attempt);
    const Eigen::VectorXd retry_x = *anchor + fraction * (failed_x - *anchor);
    const std::string lambda = fmt::format("{:.5g}", fraction);

    const bool already_known = decisions.broadcast<bool>([&] { return is_known_point(retry_x); });
    if (already_known) {
      say(fmt::format("Backtracking attempt {}/5 skipped: lambda={} was already evaluated.", attempt, lambda));
      continue;
    }
    say(fmt::format("Backtracking attempt {}/5: lambda={}.", attempt, lambda));
    const std::optional<Evaluation> retry_evaluation = evaluate_collective(
        retry_x, fmt::format("{} backtracking {}/5", label, attempt), record_case_prefix("infill"));
    const bool retry_failed =
        decisions.broadcast_before_record<bool>([&] { return !retry_evaluation.has_value(); });
    if (!retry_failed) {
      say(fmt::format("Backtracking attempt {}/5 succeeded.", attempt));
      return {retry_x, retry_evaluation};
    }
    decisions.record_on_root([&] { record_failed_design(retry_x, "infill"); });
    say(fmt::format("Backtracking attempt {}/5 failed.", attempt));
  }
  say("All 5 infill backtracking attempts failed; no sample was added to surrogate training.");
  return {failed_x, std::nullopt};
}

}  // namespace tarnwick::ego
