// The EGO run: the order of the whole optimization on every rank.
//
// Rank 0 decides; its decisions reach the other ranks in six broadcasts
// (history folder claimed, baseline failed, infill payload, chosen optimum,
// verification failed, verified objective). Every piece of work that rank 0
// does alone runs guarded: its error travels in the next broadcast and is
// raised there on every rank with its own kind and text. Collective steps
// whose errors may arise on one rank only abort the communicator instead of
// leaving the others waiting.

#include <fmt/format.h>

#include "tarnwick/base/ego/driver/optimum_choice.h"
#include "tarnwick/base/ego/driver/start_design.h"
#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"

namespace tarnwick::ego {

namespace {

// The acquisition step's operations, on the optimizer itself.
class OptimizerAcquisition final : public AcquisitionServices {
 public:
  explicit OptimizerAcquisition(EgoOptimizer& ego) : ego_(ego) {}

  void train_surrogates() override { ego_.train_surrogates(); }
  Eigen::MatrixXd sample_starts(long long count, long long seed, const std::optional<Eigen::MatrixXd>& excluded,
                                CellPosition cells) override {
    return ego_.constrained_lhs_sampling(count, seed, excluded, "cm", true, cells);
  }
  InfillSelection find_infill(const Eigen::MatrixXd& starts) override { return ego_.find_infill(starts); }
  RelativeEi relative_ei(double maximum_ei) override { return ego_.relative_ei(maximum_ei); }
  double elapsed_phase_time() override { return ego_.elapsed_phase_time(); }
  void print(const std::string& line) override { ego_.print_info(line, true); }

 private:
  EgoOptimizer& ego_;
};

// (copy of the chosen design, -) or (-, error text)
using ResultPayload = std::pair<std::optional<Eigen::VectorXd>, std::optional<std::string>>;

class EgoRun {
 public:
  EgoRun(EgoOptimizer& ego, AcquisitionServices& acquisition)
      : ego_(ego), acquisition_(acquisition), decisions_(ego.decisions) {}

  RunResult operator()() {
    // Before any analysis: a second optimizer in this folder fails here, on
    // every rank.
    decisions_.broadcast<bool>([&] {
      ego_.saved_doe_before_run.reset();  // judged again before this run's first record
      ego_.claim_history_folder();
      return true;
    });
    ego_.low_ei_iteration_limit = 3;
    ego_.low_ei_retry_multiplier = 2;
    ego_.consecutive_low_ei_iterations = 0;
    ego_.affine_departure_warnings.clear();
    ego_.timer.reset();

    // Process 0's start design, the one recorded, is analysed on every
    // process: the others may hold other start values.
    const Eigen::VectorXd own_start = abort_on_escape(ego_.comm, "the reading of the baseline design",
                                                      [&] { return ego_.get_active_design_vector(); });
    const Eigen::VectorXd baseline = decisions_.broadcast<Eigen::VectorXd>([&] { return own_start; });
    on_root([&] {
      if (const auto warning = start_design_box_warning(ego_.model.xlimits, ego_.model.active_labels, baseline))
        ego_.print_info(*warning);
    });
    analyse_baseline(baseline);
    ego_.build_initial_doe();
    on_root([&] {
      ego_.print_info(fmt::format("Initial sampling complete: total initial-sampling time={:.3f} s",
                                  ego_.elapsed_phase_time()),
                      true);
    });

    const long long iterations = ego_.controls.ego_n_iters;
    for (long long iteration = 1; iteration <= iterations; ++iteration)
      if (!iterate(iteration, iterations)) break;

    return verify(choose_optimum());
  }

 private:
  void on_root(const std::function<void()>& work) { decisions_.on_root(work); }

  // Baseline analysis, its record, affine model, formulation report and
  // controls line.
  void analyse_baseline(const Eigen::VectorXd& baseline) {
    // Its linear rows can be judged only by the affine model recovered from
    // this very analysis: the verdict waits for it, so that the console
    // gives the verdict the record ends with.
    const bool has_linear = !ego_.model.linear_constraints.empty();
    const std::optional<Evaluation> evaluation =
        ego_.evaluate_collective(baseline, "baseline", ego_.record_case_prefix("baseline"), !has_linear);
    // Up to the baseline's record, a failed print of its analysis stays
    // pending: the record is written first, the next broadcast raises it.
    if (decisions_.broadcast_before_record<bool>([&] { return !evaluation.has_value(); }))
      throw RuntimeError("The baseline analysis failed.");
    // Recorded before the derivatives are asked for, so that no failure of
    // theirs loses the analysis, not even one on some ranks only, which ends
    // the job. Until the affine model exists, its linear rows are judged by
    // their analysed values.
    decisions_.record_on_root([&] { ego_.record_evaluation(baseline, evaluation, "baseline"); });
    if (has_linear) initialize_linear_constraints(baseline, evaluation);
    on_root([&] {
      if (has_linear) ego_.print_verdict(baseline, *evaluation);
      ego_.print_problem_definition(baseline, *evaluation);
      ego_.print_info(fmt::format("Outer EGO controls: ego_n_iters={}, ego_tol={}, low-EI confirmation={} "
                                  "consecutive iterations with up to {}*n_multi_start cumulative starts",
                                  ego_.controls.ego_n_iters, format_g(ego_.controls.ego_tol, 12),
                                  ego_.low_ei_iteration_limit, ego_.low_ei_retry_multiplier));
    });
    decisions_.record_on_root([&] {
      if (has_linear) ego_.judge_last_sample_again(baseline, *evaluation);
      // Linear constraints that no design meets would fail every sampler
      // call; this error reaches every rank before the first DOE analysis.
      require_linear_feasibility(ego_.model.xlimits, ego_.linear.affine);
    });
  }

  // The affine model of the linear constraints, from the baseline's analysis.
  // Its errors arise alike on every rank, after the baseline's record; the
  // console then gives that record's verdict.
  void initialize_linear_constraints(const Eigen::VectorXd& baseline, const std::optional<Evaluation>& evaluation) {
    try {
      ego_.initialize_linear_constraints(baseline);
    } catch (const Error&) {
      on_root([&] { ego_.print_verdict(baseline, *evaluation); });
      decisions_.broadcast<bool>([] { return true; });  // an error of that print, raised instead
      throw;
    }
  }

  // One EGO iteration; false when the loop ends here: EGO has converged, or
  // no start set is left to search from.
  bool iterate(long long iteration, long long iterations) {
    ego_.timer.reset();
    const InfillPayload payload = decisions_.broadcast<InfillPayload>([&] {
      return acquisition_step(acquisition_, acquisition_settings(), iteration, ego_.consecutive_low_ei_iterations,
                              notices_);
    });
    if (payload.error_message) throw RuntimeError("Unable to select EGO infill: " + *payload.error_message);
    if (payload.ego_converged) return false;

    const auto [evaluated_x, evaluation] = ego_.evaluate_infill_with_backtracking(
        payload.x_infill.value(), fmt::format("EGO iteration {}/{}", iteration, iterations));
    // Recorded also after a failed print of its analysis; the next broadcast
    // then raises that error.
    decisions_.record_on_root([&] {
      if (evaluation) {
        ego_.record_evaluation(evaluated_x, evaluation, "infill");
      } else {
        ego_.consecutive_low_ei_iterations = 0;
        ego_.print_info(
            "Failed CFD evaluation and backtracking recovery reset the consecutive low-EI counter to zero.", true);
      }
      ego_.print_info(fmt::format("EGO iteration {}/{} complete: total iteration time={:.3f} s", iteration,
                                  iterations, ego_.elapsed_phase_time()),
                      true);
    });
    return true;
  }

  AcquisitionSettings acquisition_settings() const {
    return {ego_.controls.seed, ego_.controls.n_multi_start, ego_.controls.ego_tol, ego_.low_ei_iteration_limit,
            ego_.low_ei_retry_multiplier};
  }

  Eigen::VectorXd choose_optimum() {
    const ResultPayload result = decisions_.broadcast<ResultPayload>([&]() -> ResultPayload {
      const std::optional<std::size_t> best = best_feasible_sample(ego_.samples);
      if (!best) return {std::nullopt, "No feasible successful design was found."};
      return {Eigen::VectorXd(ego_.samples.x_data[*best]), std::nullopt};
    });
    if (result.second) throw RuntimeError(*result.second);
    return result.first.value();
  }

  // The verification analysis and the final report. The report runs before
  // the objective's broadcast so that an error in it reaches every rank.
  RunResult verify(const Eigen::VectorXd& x_opt) {
    ego_.timer.reset();
    const std::optional<Evaluation> evaluation =
        ego_.evaluate_collective(x_opt, "final verification", ego_.verification_case_prefix());
    if (decisions_.broadcast<bool>([&] { return !evaluation.has_value(); }))
      throw RuntimeError("The final optimized-design verification failed.");
    on_root([&] {
      ego_.print_final_result(x_opt, *evaluation);
      ego_.print_info(fmt::format("Final verification complete: total verification time={:.3f} s",
                                  ego_.elapsed_phase_time()),
                      true);
    });
    const double objective_opt = decisions_.broadcast<double>([&] { return evaluation->objective; });
    return {x_opt, objective_opt};
  }

  EgoOptimizer& ego_;
  AcquisitionServices& acquisition_;
  DecisionChannel& decisions_;
  AcquisitionNotices notices_;  ///< rank 0; for this run only
};

}  // namespace

RunResult EgoOptimizer::run() {
  OptimizerAcquisition acquisition(*this);
  return run(acquisition);
}

RunResult EgoOptimizer::run(AcquisitionServices& acquisition) {
  // However the run ends, the folder is free for the next optimizer; a run
  // started from inside this one's model leaves this one's lock alone.
  struct FolderRelease {
    Ledger& ledger;
    bool taken_here;
    ~FolderRelease() {
      if (taken_here) ledger.release_folder();
    }
  } release{ledger, !ledger.place.fixed()};
  try {
    return EgoRun(*this, acquisition)();
  } catch (const HostInterrupt& interrupt) {
    // The other ranks may be waiting for this one in a collective call.
    if (comm.size() > 1)
      comm.abort(fmt::format("EGO: rank {} received {} during run; aborting every rank so that none waits for "
                             "ever.",
                             comm.rank(), interrupt.what()));
    throw;
  }
}

}  // namespace tarnwick::ego
