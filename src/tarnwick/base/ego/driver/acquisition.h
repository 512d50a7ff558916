#pragma once
// The infill acquisition step of one EGO iteration, on rank 0: train the
// surrogates, search for an infill on start sets of growing size, and apply
// the confirmed low-EI stopping rule.
//
// Start-set ladder: 1, 2, 4, 8, 16 times n_multi_start fresh starts, each set
// under its own seed; only an InfillSelectionError of the search, or a
// SampleUniquenessError of the sampler (no set of that size avoids every
// known design), moves up a level. The same two end a confirmation search as
// "found nothing". Once some level's search has found nothing, running out
// is an error.
//
// The starts lie at the centres of their Latin-hypercube cells. A set that
// cannot be drawn there free of repeats is drawn again, under the same
// seed, at random positions within the same cells; only when that fails too
// does the ladder move up, or the confirmation go without a search (which
// resets the counter, and says so). With one free direction each level's
// centred set is the same for every seed and a known design on one of its
// centres would take the level away for good. Every set that can be drawn
// at the centres is drawn there, so a run whose sets all are is not changed
// by this. A level-1 set at random positions counts as the first level.
// Only when no level can draw a set at all is nothing left to search: the
// step then ends the loop as convergence does.
// An iteration is confirmed low when ego_tol > 0, some sample is actually
// feasible, the first level produced a successful SLSQP result, its relative
// EI is at most ego_tol, and a confirmation search from
// low_ei_retry_multiplier * n_multi_start further starts also ends on an
// SLSQP result with the retained relative EI at most ego_tol.

#include <Eigen/Dense>
#include <optional>
#include <string>

#include "tarnwick/base/ego/evaluation/payload.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"
#include "tarnwick/base/ego/surrogate/infill_selection.h"

namespace tarnwick::ego {

// What the step leaves for the broadcast: (x_infill, -, false),
// (-, -, true) or (-, error text, false).
struct InfillPayload {
  std::optional<Eigen::VectorXd> x_infill;
  std::optional<std::string> error_message;
  /// the loop ends before this iteration's analysis: converged, or nothing left to search
  bool ego_converged = false;
};

void encode(PayloadWriter& out, const InfillPayload& payload);
void decode(PayloadReader& in, InfillPayload& payload);

// The operations the step calls; the optimizer's own members in a run.
class AcquisitionServices {
 public:
  virtual ~AcquisitionServices() = default;
  virtual void train_surrogates() = 0;
  // count physical designs, criterion "cm" with its points placed as
  // `cells` says, spread metrics reported; excluded rows kept out on top of
  // every recorded design. SampleUniquenessError when no such set could be
  // drawn.
  virtual Eigen::MatrixXd sample_starts(long long count, long long seed,
                                        const std::optional<Eigen::MatrixXd>& excluded, CellPosition cells) = 0;
  virtual InfillSelection find_infill(const Eigen::MatrixXd& starts) = 0;
  virtual RelativeEi relative_ei(double maximum_ei) = 0;
  virtual double elapsed_phase_time() = 0;
  // One console line, flushed.
  virtual void print(const std::string& line) = 0;
};

struct AcquisitionSettings {
  long long seed = 0;
  long long n_multi_start = 20;
  double ego_tol = 1.0e-3;
  long long low_ei_iteration_limit = 3;
  long long low_ei_retry_multiplier = 2;
};

// What the steps of one run have already said, on rank 0; a notice that
// would repeat in every iteration is printed once per run.
struct AcquisitionNotices {
  /// a start set has been drawn at random positions within its cells
  bool random_cell_positions = false;
};

// One step. Updates consecutive_low_ei_iterations (+1 for a confirmed low
// iteration, 0 for any other completed step). Every error becomes the
// payload's text, printed nowhere; only a HostInterrupt leaves the step.
InfillPayload acquisition_step(AcquisitionServices& services, const AcquisitionSettings& settings,
                               long long iteration, long long& consecutive_low_ei_iterations,
                               AcquisitionNotices& notices);

}  // namespace tarnwick::ego
