// The optimizer's sampler: the pure conditional Latin hypercube of this
// folder over the optimizer's box, affine model and sample histories, plus
// the spread report against a reference cloud cached on the optimizer.

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/sampling/design_box.h"
#include "tarnwick/base/ego/sampling/exclusions.h"
#include "tarnwick/base/ego/sampling/random_stream.h"
#include "tarnwick/base/ego/sampling/spread_metrics.h"

namespace tarnwick::ego {

namespace {

// The reference cloud's seed is the reporting call's seed plus this.
constexpr long long kReferenceSeedOffset = 1000000;

}  // namespace

Eigen::MatrixXd EgoOptimizer::constrained_lhs_sampling(long long count, long long seed,
                                                       const std::optional<Eigen::MatrixXd>& excluded_points,
                                                       const std::string& criterion, bool report_metrics,
                                                       CellPosition cells) {
  return constrained_lhs_sampling(count, [seed] { return seed; }, excluded_points, criterion, report_metrics,
                                  cells);
}

Eigen::MatrixXd EgoOptimizer::constrained_lhs_sampling(long long count, const std::function<long long()>& seed_of_call,
                                                       const std::optional<Eigen::MatrixXd>& excluded_points,
                                                       const std::string& criterion, bool report_metrics,
                                                       CellPosition cells) {
  check_sample_count(count);
  const SamplerSetup setup = sampler_setup(model.xlimits, linear);
  const std::vector<Eigen::VectorXd> exclusions = gather_exclusions(samples, excluded_points, model.dimension());
  const long long seed = seed_of_call();
  Eigen::MatrixXd points = [&] {
    NativePhase native;  // on local data only: the host's other threads run meanwhile
    return conditional_lhs(setup, count, seed, criterion, exclusions, cells);
  }();
  if (!report_metrics) return points;

  if (!conditional_lhs_reference_points) {
    const long long cloud_count = reference_count(controls.n_doe);
    print_info(reference_cloud_line(cloud_count), true);
    // Cached only once the whole cloud exists: a failure leaves it absent.
    // With one free direction the centred cloud is the grid's cell centres
    // for every seed, so a known design on one of them leaves only its
    // cells to draw from.
    const long long cloud_seed = offset_seed(seed, kReferenceSeedOffset);
    conditional_lhs_reference_points = centred_else_random_cells(
        [&](CellPosition cloud_cells) {
          return constrained_lhs_sampling(cloud_count, cloud_seed, std::nullopt, "cm", false, cloud_cells);
        },
        [&] {
          print_info("Unable to draw the reference cloud free of known designs at the cell centres; drawing it "
                     "at random positions within its cells.",
                     true);
        });
  }
  print_info(spread_line(spread_metrics(points, *conditional_lhs_reference_points, setup.lower_design,
                                        setup.design_ranges)));
  return points;
}

bool EgoOptimizer::is_within_design_bounds(const Eigen::VectorXd& x) const {
  return ego::is_within_design_bounds(model.xlimits, x);
}

}  // namespace tarnwick::ego
