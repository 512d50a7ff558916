#include "tarnwick/base/ego/driver/acquisition.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {

void encode(PayloadWriter& out, const InfillPayload& payload) {
  encode(out, payload.x_infill);
  encode(out, payload.error_message);
  encode(out, payload.ego_converged);
}

void decode(PayloadReader& in, InfillPayload& payload) {
  decode(in, payload.x_infill);
  decode(in, payload.error_message);
  decode(in, payload.ego_converged);
}

namespace {

constexpr long long kLastLadderLevel = 16;

// The result of the start-set ladder: the selection, the ladder level that
// found it and that level's start set.
struct Selection {
  InfillSelection infill;
  long long start_multiplier = 1;
  Eigen::MatrixXd starts;  ///< the start set that produced it
};

class Step {
 public:
  Step(AcquisitionServices& services, const AcquisitionSettings& settings, long long iteration,
       AcquisitionNotices& notices)
      : services_(services), settings_(settings), iteration_(iteration), notices_(notices) {}

  InfillPayload run(long long& counter) {
    services_.train_surrogates();
    std::optional<Selection> found = search_ladder();
    if (!found) {
      say(fmt::format("No set of EI start points free of known designs could be drawn at any level up to "
                      "16*n_multi_start={}; nothing is left to search, so EGO stops here and skips the next CFD "
                      "evaluation. Total terminal-iteration time={:.3f} s.",
                      kLastLadderLevel * settings_.n_multi_start, services_.elapsed_phase_time()));
      return {std::nullopt, std::nullopt, true};
    }
    Selection& base = *found;
    const RelativeEi relative = services_.relative_ei(base.infill.maximum_ei);
    const bool reliable = base.start_multiplier == 1 && base.infill.used_successful_slsqp;

    bool low = settings_.ego_tol > 0.0 && reliable && relative.relative_ei &&
               *relative.relative_ei <= settings_.ego_tol;
    if (relative.relative_ei)
      say(fmt::format("EI convergence check at {}*n_multi_start: {}", base.start_multiplier,
                      ei_summary(base.infill.maximum_ei, relative)));
    if (low) low = confirm(base, reliable);

    if (low) {
      ++counter;
      say(fmt::format("Confirmed low-EI iteration {}/{}.", counter, settings_.low_ei_iteration_limit));
    } else {
      if (counter != 0) say("Low-EI sequence interrupted; resetting the consecutive counter to zero.");
      counter = 0;
    }

    if (counter >= settings_.low_ei_iteration_limit) {
      say(fmt::format("EGO converged after {} consecutive confirmed low-EI iterations; skipping the next CFD "
                      "evaluation. Total terminal-iteration time={:.3f} s.",
                      settings_.low_ei_iteration_limit, services_.elapsed_phase_time()));
      return {std::nullopt, std::nullopt, true};
    }
    say(fmt::format("Retained {} across the cumulative acquisition search: EI={}.", base.infill.selection_label,
                    format_e(base.infill.maximum_ei, 6)));
    return {base.infill.x_infill, std::nullopt, false};
  }

 private:
  void say(const std::string& line) { services_.print(line); }

  std::string ei_summary(double maximum_ei, const RelativeEi& relative) const {
    return fmt::format("maximum EI={}, objective scale={}, relative EI={}, ego_tol={}", format_e(maximum_ei, 6),
                       format_e(relative.objective_scale.value(), 6), format_e(relative.relative_ei.value(), 6),
                       format_e(settings_.ego_tol, 6));
  }

  // A start set at the cell centres, else, under the same seed, at random
  // positions within the same cells; nothing when neither can be drawn free
  // of repeats, which the callers take like a search that found nothing.
  // Every other error of the sampler ends the step. The first set of a run
  // that leaves the centres says so, once: with one free direction it would
  // be said again in every iteration.
  std::optional<Eigen::MatrixXd> draw_starts(long long count, long long seed,
                                             const std::optional<Eigen::MatrixXd>& excluded,
                                             const std::string& what) {
    try {
      return centred_else_random_cells(
          [&](CellPosition cells) { return services_.sample_starts(count, seed, excluded, cells); },
          [&] {
            if (notices_.random_cell_positions) return;
            say(fmt::format("Unable to draw {} free of known designs at the cell centres; drawing them at random "
                            "positions within their cells. Later start sets that cannot be drawn at the cell "
                            "centres are drawn the same way without this notice.",
                            what));
            notices_.random_cell_positions = true;
          });
    } catch (const SampleUniquenessError&) {
      return std::nullopt;
    }
  }

  std::optional<InfillSelection> search(const Eigen::MatrixXd& starts) {
    try {
      return services_.find_infill(starts);
    } catch (const InfillSelectionError&) {
      return std::nullopt;
    }
  }

  // A set of m "cm" starts lies on the cell centres of an m-cell grid, which
  // share none with the 2m-cell grid of the next level: a level whose grid is
  // used up by known designs does not block the levels above it. A level
  // whose centred set cannot be drawn draws it again, under the same seed,
  // at random positions within the same cells before the ladder moves up:
  // with one free direction a centred set of a size is the same for every
  // seed, so a single known design on one centre would otherwise take that
  // level away for good, and the first level with it the low-EI stop.
  // Nothing when no level could draw a start set at all; a level whose
  // search found nothing makes running out an error instead.
  std::optional<Selection> search_ladder() {
    bool searched = false;
    for (long long multiplier = 1;; multiplier *= 2) {
      const long long count = multiplier * settings_.n_multi_start;
      say(fmt::format("Generating {} conditional-transform EI start points...", count));
      const long long seed = offset_seed(settings_.seed, 1000 + iteration_ + 10000 * multiplier);
      std::optional<Eigen::MatrixXd> starts =
          draw_starts(count, seed, std::nullopt, fmt::format("{} EI start points", count));
      if (starts) {
        say(fmt::format("EI start-point generation complete: {} points; cumulative iteration time={:.3f} s",
                        starts->rows(), services_.elapsed_phase_time()));
        searched = true;
        if (std::optional<InfillSelection> found = search(*starts))
          return Selection{std::move(*found), multiplier, std::move(*starts)};
      }
      if (multiplier == kLastLadderLevel) {
        if (!searched) return std::nullopt;
        throw RuntimeError(fmt::format("No acceptable predicted-feasible infill was found after trying up to "
                                       "16*n_multi_start={} starts.",
                                       count));
      }
      const long long next = 2 * multiplier;
      const std::string shortfall =
          starts ? fmt::format("No acceptable predicted-feasible infill found with {} starts", count)
                 : fmt::format("Unable to draw {} EI start points free of known designs", count);
      say(fmt::format("{}; retrying with {}*n_multi_start={}.", shortfall, next, next * settings_.n_multi_start));
    }
  }

  // The confirmation search; replaces base by a strictly better SLSQP
  // result. True when the iteration stays low.
  bool confirm(Selection& base, bool reliable) {
    const long long count = settings_.low_ei_retry_multiplier * settings_.n_multi_start;
    say(fmt::format("Relative EI is below ego_tol; adding {} fresh starts for an additional {}*n_multi_start "
                    "confirmation search.",
                    count, settings_.low_ei_retry_multiplier));
    say(fmt::format("Generating {} fresh conditional-transform EI confirmation starts...", count));
    const std::optional<Eigen::MatrixXd> starts =
        draw_starts(count, offset_seed(settings_.seed, 50000 + 1000 * iteration_), base.starts,
                    fmt::format("{} fresh EI confirmation starts", count));
    if (!starts) {
      say(fmt::format("Unable to draw {} fresh EI confirmation starts free of known designs; no confirmation "
                      "search ran, and the low-EI counter will be reset.",
                      count));
      return false;
    }
    say(fmt::format("EI confirmation start-point generation complete: {} fresh points; cumulative iteration "
                    "time={:.3f} s",
                    starts->rows(), services_.elapsed_phase_time()));
    std::optional<InfillSelection> confirmation = search(*starts);
    if (!confirmation) {
      say("EI confirmation found no acceptable infill; the low-EI counter will be reset.");
      return false;
    }
    reliable = reliable && confirmation->used_successful_slsqp;
    if (confirmation->used_successful_slsqp && confirmation->maximum_ei > base.infill.maximum_ei)
      base.infill = std::move(*confirmation);
    const RelativeEi relative = services_.relative_ei(base.infill.maximum_ei);
    // relative_ei is present: it was for the base, and samples are not
    // forgotten in between.
    say(fmt::format("EI convergence confirmation after the additional {}*n_multi_start search: {}",
                    settings_.low_ei_retry_multiplier, ei_summary(base.infill.maximum_ei, relative)));
    return reliable && relative.relative_ei && *relative.relative_ei <= settings_.ego_tol;
  }

  AcquisitionServices& services_;
  const AcquisitionSettings& settings_;
  long long iteration_;
  AcquisitionNotices& notices_;
};

}  // namespace

InfillPayload acquisition_step(AcquisitionServices& services, const AcquisitionSettings& settings,
                               long long iteration, long long& consecutive_low_ei_iterations,
                               AcquisitionNotices& notices) {
  try {
    return Step(services, settings, iteration, notices).run(consecutive_low_ei_iterations);
  } catch (const HostInterrupt&) {
    throw;
  } catch (const std::exception& error) {
    return {std::nullopt, error_text(error), false};
  }
}

}  // namespace tarnwick::ego
