/*
 * Draws Latin-hypercube designs that satisfy the linear constraints. sampler_setup fixes the
 * bounds, ranges and independent coordinates once; conditional_lhs then samples the unit cube of
 * the independent coordinates and maps the points through an LP over the normalized linear system
 * into complete designs. Each coordinate is normalized to [0, 1] by its lower bound and range.
 * require_linear_feasibility and leaves_single_design solve LPs on the same normalized system to
 * reject an empty region or detect one reduced to a single point.
 */
#include "tarnwick/base/ego/sampling/conditional_lhs.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/sampling/exclusions.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"
#include "tarnwick/base/ego/sampling/linear_program.h"
#include "tarnwick/base/ego/sampling/linear_system.h"
#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {

namespace {

// Normalized units. Far above the 1e-10 at which the sampler takes two
// designs as one: an affine model from finite differences can leave a
// sliver wider than that around a design the constraints fix exactly
// (1.4e-10 for x0 + x1 = 2 on the unit square).
constexpr double kSingleDesignWidth = 1e-6;

}  // namespace

void check_sample_count(long long count) {
  // A count of zero or less is rejected before any LP is built.
  if (count < 1) throw ValueError("Conditional LHS count must be positive.");
}

SamplerSetup sampler_setup(const Eigen::MatrixXd& xlimits, const LinearModel& linear) {
  SamplerSetup setup;
  setup.xlimits = xlimits;
  setup.lower_design = xlimits.col(0);
  setup.design_ranges = xlimits.col(1) - xlimits.col(0);
  // Without independent indices from the linear model, every coordinate 0..n-1 counts as
  // independent.
  if (linear.independent_indices) {
    setup.independent = *linear.independent_indices;
  } else {
    for (Eigen::Index j = 0; j < xlimits.rows(); ++j) setup.independent.push_back(j);
  }
  // This is empty only when the linear model supplies an empty index list, or when xlimits has no
  // rows.
  if (setup.independent.empty())
    throw ValueError("Linear equalities leave no independent coordinate for conditional LHS.");
  setup.affine = linear.affine;
  return setup;
}

void require_linear_feasibility(const Eigen::MatrixXd& xlimits, const std::optional<AffineModel>& affine) {
  if (!affine) return;
  const Eigen::VectorXd lower_design = xlimits.col(0), design_ranges = xlimits.col(1) - xlimits.col(0);
  const Eigen::Index n = xlimits.rows();
  LinearProgram lp(normalized_linear_system(affine, lower_design, design_ranges), n);
  // A zero cost makes the LP a pure feasibility test over the normalized box [0, 1]^n.
  const LpResult result = lp.solve(Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(n), Eigen::VectorXd::Ones(n));
  if (!result.success)
    throw ValueError(fmt::format("No design within the design-variable bounds satisfies every linear constraint "
                                 "(feasibility LP: {}).",
                                 result.message));
}

bool leaves_single_design(const Eigen::MatrixXd& xlimits, const std::optional<AffineModel>& affine) {
  if (!affine) return false;
  const Eigen::VectorXd lower_design = xlimits.col(0), design_ranges = xlimits.col(1) - xlimits.col(0);
  const Eigen::Index n = xlimits.rows();
  LinearProgram lp(normalized_linear_system(affine, lower_design, design_ranges), n);
  const Eigen::VectorXd low = Eigen::VectorXd::Zero(n), high = Eigen::VectorXd::Ones(n);
  for (Eigen::Index coordinate = 0; coordinate < n; ++coordinate) {
    const Eigen::VectorXd cost = Eigen::VectorXd::Unit(n, coordinate);
    const LpResult minimum = lp.solve(cost, low, high);
    const LpResult maximum = lp.solve(-cost, low, high);
    if (!minimum.success || !maximum.success) return false;
    // -maximum.fun is the coordinate's largest value, because the maximum is found by minimizing
    // the negative. For example, a minimum of 0.3 and a maximum of 0.3000001 give a width of 1e-7
    // <= 1e-6, so that coordinate counts as fixed. The result is true only when every coordinate
    // is fixed; any LP failure gives false.
    if (-maximum.fun - minimum.fun > kSingleDesignWidth) return false;
  }
  return true;
}

Eigen::MatrixXd conditional_lhs(const SamplerSetup& setup, long long count, long long seed,
                                const std::string& criterion, const std::vector<Eigen::VectorXd>& exclusions,
                                CellPosition cells) {
  check_sample_count(count);
  LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges),
                   setup.dimension());
  // Sampling happens in the independent coordinates only, each on [0, 1].
  const auto latent_dimension = static_cast<Eigen::Index>(setup.independent.size());
  Eigen::MatrixXd unit_limits(latent_dimension, 2);
  unit_limits.col(0).setZero();
  unit_limits.col(1).setOnes();
  // Each attempt reseeds with offset_seed(seed, attempt), so the same seed repeats the same
  // sequence of batches.
  for (int attempt = 0; attempt < kMaxDuplicateAttempts; ++attempt) {
    const LatinHypercube sampler(unit_limits, criterion, offset_seed(seed, attempt), cells);
    const Eigen::MatrixXd candidates = transform_latent_points(lp, setup, sampler(count));
    // A batch is accepted or discarded whole; has_duplicate judges it against the exclusions using
    // the design ranges.
    if (!has_duplicate(candidates, exclusions, setup.design_ranges)) return candidates;
  }
  // After kMaxDuplicateAttempts rejected batches this SampleUniquenessError is thrown, the type
  // that centred_else_random_cells catches.
  throw SampleUniquenessError(fmt::format(
      "Unable to create a unique conditional LHS after {} complete-design attempts.", kMaxDuplicateAttempts));
}

// draw runs at most twice: with centred cells first, then with random cells only if the first call
// threw SampleUniquenessError. Any other exception leaves at once, and a second
// SampleUniquenessError propagates to the caller.
Eigen::MatrixXd centred_else_random_cells(const std::function<Eigen::MatrixXd(CellPosition)>& draw,
                                          const std::function<void()>& on_random) {
  try {
    return draw(CellPosition::centre);
  } catch (const SampleUniquenessError&) {
    // drawn again below, off the centres
  }
  // on_random runs between the two draws only, and never when the centred draw succeeds.
  on_random();
  return draw(CellPosition::random);
}

}  // namespace tarnwick::ego
