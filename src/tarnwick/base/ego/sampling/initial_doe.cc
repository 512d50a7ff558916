// The initial design of experiments: rank 0 decides whether the saved DOE
// of the history file is reused or n_doe new designs are sampled, broadcasts
// that decision (the DOE payload), and the new designs are then analysed by
// every rank, one at a time, and recorded by rank 0.
//
// Every piece of rank 0's own work runs guarded (DecisionChannel): an error
// there reaches every rank at the next broadcast, so that no rank waits for
// ever. Errors of the sampling itself travel in the payload and become
// "Unable to generate constrained DOE: ..." on every rank.

#include <fmt/format.h>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/sampling/doe_payload.h"
#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {

namespace {

constexpr long long kDoeSeedOffset = 100;

// Rank 0: the payload of a new DOE, or of its failure.
DoePayload generate_doe(EgoOptimizer& optimizer) {
  const long long n_doe = optimizer.controls.n_doe;
  try {
    optimizer.doe_x = optimizer.constrained_lhs_sampling(n_doe, offset_seed(optimizer.controls.seed, kDoeSeedOffset),
                                                         std::nullopt, "ese");
    DoePayload payload{"generated", *optimizer.doe_x, std::nullopt, std::nullopt};
    optimizer.print_info(fmt::format(
        "Created {} conditionally transformed, linearly feasible DOE designs without rejection filtering.", n_doe));
    return payload;
  } catch (const HostInterrupt&) {
    throw;  // a stop request is no sampling failure: it leaves the run at once
  } catch (const SampleUniquenessError& error) {
    // Every design drawn is then the same one: name that cause.
    std::string text = error_text(error);
    if (leaves_single_design(optimizer.model.xlimits, optimizer.linear.affine))
      text += " The linear constraints leave a single feasible design within the design-variable bounds.";
    return DoePayload{std::nullopt, std::nullopt, std::nullopt, std::move(text)};
  } catch (const std::exception& error) {
    return DoePayload{std::nullopt, std::nullopt, std::nullopt, error_text(error)};
  }
}

// Rank 0: the saved DOE when the validator accepts it and every design lies
// in the current design box (a saved design outside it could otherwise
// become the optimum); prints the validator's message.
std::optional<DoePayload> reusable_doe(EgoOptimizer& optimizer) {
  auto [records, message] = optimizer.load_saved_doe_history();
  optimizer.print_info(message);
  if (!records) return std::nullopt;
  Eigen::MatrixXd designs = saved_doe_designs(*records);
  for (Eigen::Index i = 0; i < designs.rows(); ++i) {
    if (!optimizer.is_within_design_bounds(designs.row(i).transpose())) {
      optimizer.print_info("Saved DOE designs lie outside the current design bounds.");
      return std::nullopt;
    }
  }
  return DoePayload{"loaded", std::move(designs), std::move(records), std::nullopt};
}

void replay_saved_doe(EgoOptimizer& optimizer, const std::vector<nlohmann::json>& records) {
  for (const nlohmann::json& record : records) {
    const auto [design, evaluation] = replayed_sample(record, optimizer.model.objective_name);
    // Already in the ledger loaded at construction: nothing is rewritten.
    optimizer.record_evaluation(design, evaluation, "doe", false);
  }
  optimizer.print_info("Reused saved DOE samples without regenerating or re-evaluating the initial LHS.");
}

}  // namespace

void EgoOptimizer::build_initial_doe() {
  // A failure of rank 0's own work, kept by on_root, stops every rank at the
  // next broadcast.
  auto settle = [&] { decisions.broadcast<bool>([] { return true; }); };

  std::optional<DoePayload> reuse;
  decisions.on_root([&] { reuse = reusable_doe(*this); });
  const DoePayload payload =
      decisions.broadcast<DoePayload>([&] { return reuse ? std::move(*reuse) : generate_doe(*this); });
  if (payload.error) throw RuntimeError("Unable to generate constrained DOE: " + *payload.error);
  const Eigen::MatrixXd& designs = *payload.designs;
  if (is_root()) doe_x = designs;

  if (*payload.source == "loaded") {
    decisions.on_root([&] { replay_saved_doe(*this, *payload.saved_records); });
    settle();
    return;
  }

  long long valid_doe_count = 0;
  const long long n_doe = controls.n_doe;
  for (Eigen::Index i = 0; i < designs.rows(); ++i) {
    const Eigen::VectorXd x_candidate = designs.row(i).transpose();
    const std::optional<Evaluation> evaluation = evaluate_collective(
        x_candidate, fmt::format("DOE candidate {}/{}", i + 1, n_doe), record_case_prefix("doe"));
    decisions.record_on_root([&] {  // also after a failed print of this analysis
      if (evaluation) ++valid_doe_count;
      record_evaluation(x_candidate, evaluation, "doe");  // a failed analysis becomes a failed design
      if (i + 1 == designs.rows())
        print_info(fmt::format("Initial DOE evaluations complete: {}/{} valid; {} failed point(s) discarded.",
                               valid_doe_count, n_doe, n_doe - valid_doe_count),
                   true);
    });
    settle();  // a candidate rank 0 could not record or print stops every rank before the next analysis
  }
}

}  // namespace tarnwick::ego
