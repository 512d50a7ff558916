// One analysis on every rank: write the design, run the model, agree on a
// failed run, read every response, agree on unreadable or non-finite values,
// and hand the evaluation to rank 0.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tarnwick/base/ego/evaluation/affine_departure.h"
#include "tarnwick/base/ego/evaluation/agreement.h"
#include "tarnwick/base/ego/evaluation/case_names.h"
#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/array_text.h"

namespace tarnwick::ego {

namespace {

// Reads the objective and every constraint. A rank whose reading fails keeps
// making the remaining reads (they are collective) and keeps its first error.
std::optional<Evaluation> read_responses(Problem& problem, const ProblemModel& model, LocalFailure& local) {
  Evaluation evaluation;
  local.attempt<ValueError, FloatingPointError>([&] {
    const NdArray objective = problem.get_val(model.objective_response());
    if (objective.size() != 1) throw ValueError("EGO requires a scalar objective.");
    evaluation.objective = objective.values(0);
  });
  for (const VariableMeta& constraint : model.constraints) {
    local.attempt<ValueError, FloatingPointError>([&] {
      evaluation.constraint_values.emplace_back(constraint.name, problem.get_val(constraint.response()).values);
    });
  }
  if (local.failed()) return std::nullopt;
  return evaluation;
}

// The constraint named, with the departing entry's index when it has several.
std::string affine_departure_warning(const AffineDeparture& departure, Eigen::Index size) {
  const std::string entry =
      size > 1 ? fmt::format("{}[{}]", departure.name, departure.entry) : departure.name;
  return fmt::format(
      "WARNING: Constraint '{}' is declared linear, but its analysed value departs from the affine model "
      "recovered at the baseline: {} = {} where the model predicts {} (allowance {}). EGO judges it by the "
      "affine model all the same; check that it is linear in the design variables and that its declared "
      "partial derivatives are right.",
      departure.name, entry, format_g(departure.analysed, 12), format_g(departure.predicted, 12),
      format_g(departure.allowance, 12));
}

bool all_finite(const Evaluation& evaluation) {
  if (!std::isfinite(evaluation.objective)) return false;
  for (const auto& [name, values] : evaluation.constraint_values)
    if (!values.allFinite()) return false;
  return true;
}

}  // namespace

std::string EgoOptimizer::record_case_prefix(const std::string& source) const {
  return is_root() ? sample_case_prefix(ledger.records.size(), source) : std::string();
}

std::string EgoOptimizer::verification_case_prefix() const {
  return is_root() ? kVerificationCasePrefix : std::string();
}

std::optional<Evaluation> EgoOptimizer::evaluate_collective(const Eigen::VectorXd& x, const std::string& label,
                                                           const std::string& case_prefix, bool with_verdict) {
  decisions.on_root([&] {
    print_info(std::string(72, '-'));
    print_info(fmt::format("{}: analysis {}", label, evaluation_count + 1));
    print_info("  design = " + array_text(x));
  });

  // Errors of kinds that do not mean "this analysis failed" cannot be agreed
  // on; in an MPI run they end the job rather than leave the others waiting.
  return abort_on_escape(comm, "an analysis", [&]() -> std::optional<Evaluation> {
    // Even with the same design on every rank, the write may fail on one
    // rank only (a host error); the others would then wait in run_model.
    set_design_variables(x);
    LocalFailure run;
    run.attempt<AnalysisError, FloatingPointError>([&] { problem.run_model(case_prefix); });
    const AgreedFailure run_failed = agree_on_failure(comm, run, "unknown failure");
    if (run_failed.failed) {
      if (is_root()) ++evaluation_count;
      decisions.on_root([&] { print_info("  analysis failed: " + run_failed.message); });
      return std::nullopt;
    }

    LocalFailure reading;
    std::optional<Evaluation> evaluation = read_responses(problem, model, reading);
    if (evaluation && !all_finite(*evaluation)) reading.mark_failed();
    const AgreedFailure rejected =
        agree_on_failure(comm, reading, "objective or constraint value is not finite");
    if (rejected.failed) {
      if (is_root()) ++evaluation_count;
      decisions.on_root([&] { print_info("  analysis rejected: " + rejected.message); });
      return std::nullopt;
    }
    if (!is_root()) return std::nullopt;

    ++evaluation_count;
    decisions.on_root([&] {
      print_info(fmt::format("  objective {} = {}", model.objective_name, format_g(evaluation->objective, 12)));
      for (const auto& [name, values] : evaluation->constraint_values)
        print_info(fmt::format("  constraint {} = {}", name, array_text(values)));
      if (with_verdict) print_verdict(x, *evaluation);
    });
    return evaluation;
  });
}

void EgoOptimizer::print_verdict(const Eigen::VectorXd& x, const Evaluation& evaluation) {
  if (linear.affine) {
    std::vector<std::pair<std::string, Eigen::VectorXd>> linear_values;
    for (std::size_t position : model.linear_constraints) {
      const std::string& name = model.constraints[position].name;
      linear_values.emplace_back(name, evaluation.values_of(name));
    }
    for (const AffineDeparture& departure : affine_departures(*linear.affine, x, linear_values, controls.cstr_tol)) {
      auto& warned = affine_departure_warnings;
      if (std::find(warned.begin(), warned.end(), departure.name) != warned.end()) continue;
      warned.push_back(departure.name);
      print_info(affine_departure_warning(departure, evaluation.values_of(departure.name).size()));
    }
  }
  print_info(std::string("  feasible = ") + (is_evaluation_feasible(x, evaluation) ? "True" : "False"));
}

}  // namespace tarnwick::ego
