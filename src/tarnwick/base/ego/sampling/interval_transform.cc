/*
 * Maps latent rows of a Latin hypercube, one value in [0, 1] per independent coordinate, to
 * designs that satisfy the linear constraints. For each independent coordinate in turn, two LPs
 * find its feasible interval given the coordinates fixed so far. The latent value then picks a
 * point in that interval, and the coordinate is pinned there. A final LP fills in the remaining
 * coordinates. transform_latent_points applies this row by row, scales the result to the design
 * box, and then rechecks bounds and linear feasibility.
 */
#include "tarnwick/base/ego/sampling/interval_transform.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/linear/linear_feasibility.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/sampling/design_box.h"

namespace tarnwick::ego {

namespace {

// Intervals narrower than this collapse to their midpoint, and an inversion smaller than this is
// tolerated rather than raised.
constexpr double kIntervalTolerance = 1e-10;  // normalized units
constexpr double kPostCheckRelativeTol = 1e-9;  // of max(|bound|, 1, the row's terms)

// np.clip(value, 0, 1): NaN stays NaN.
double clip_unit(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }

}  // namespace

Eigen::VectorXd transform_latent_row(LpSolver& lp, const SamplerSetup& setup,
                                     const Eigen::Ref<const Eigen::RowVectorXd>& latent_row, long long sample_number) {
  const Eigen::Index n = setup.dimension();
  Eigen::VectorXd low = Eigen::VectorXd::Zero(n), high = Eigen::VectorXd::Ones(n);
  Eigen::VectorXd objective = Eigen::VectorXd::Zero(n);
  // Order matters: each coordinate is pinned before the next interval is solved, so later
  // intervals are conditional on earlier choices.
  for (std::size_t k = 0; k < setup.independent.size(); ++k) {
    const Eigen::Index coordinate = setup.independent[k];
    objective.setZero();
    objective(coordinate) = 1.0;
    const LpResult minimum = lp.solve(objective, low, high);
    // The maximum comes from minimizing the negated objective, so the upper end is -maximum.fun.
    const LpResult maximum = lp.solve(-objective, low, high);
    if (!minimum.success || !maximum.success)
      throw RuntimeError(fmt::format("Conditional LHS interval LP failed for sample {}, coordinate {}: "
                                     "minimum='{}', maximum='{}'.",
                                     sample_number, coordinate, minimum.message, maximum.message));
    const double lower = clip_unit(minimum.fun);
    const double upper = clip_unit(-maximum.fun);
    if (lower - kIntervalTolerance > upper)
      throw RuntimeError(fmt::format("Conditional LHS produced an inverted interval for sample {}, coordinate {}.",
                                     sample_number, coordinate));
    // The latent value is indexed by k, its place in independent, not by coordinate. Example:
    // lower 0.2, upper 0.6 and latent 0.25 give 0.2 + 0.25 * 0.4 = 0.3.
    const double selected = upper <= lower + kIntervalTolerance
                                ? 0.5 * (lower + upper)
                                : lower + latent_row(static_cast<Eigen::Index>(k)) * (upper - lower);
    // Setting low and high to one value fixes this coordinate in every later LP of the row.
    low(coordinate) = high(coordinate) = selected;
  }
  // A zero objective only asks for any point within the pinned bounds, which fixes the dependent
  // coordinates.
  const LpResult completion = lp.solve(Eigen::VectorXd::Zero(n), low, high);
  if (!completion.success)
    throw RuntimeError(
        fmt::format("Conditional LHS completion LP failed for sample {}: {}", sample_number, completion.message));
  return completion.x.unaryExpr(&clip_unit);
}

Eigen::MatrixXd transform_latent_points(LpSolver& lp, const SamplerSetup& setup, const Eigen::MatrixXd& latent) {
  const Eigen::Index count = latent.rows();
  Eigen::MatrixXd candidates(count, setup.dimension());
  for (Eigen::Index i = 0; i < count; ++i) {
    // Checks for a stop request before each row, so a long transform can be left between rows.
    check_for_interrupt();
    const Eigen::VectorXd normalized = transform_latent_row(lp, setup, latent.row(i), i + 1);
    // Converts normalized values to design units as lower + value * range.
    candidates.row(i) = (setup.lower_design + normalized.cwiseProduct(setup.design_ranges)).transpose();
  }
  // The checks run only after every row has been transformed. They use the design-unit candidates
  // and a tolerance scaled by each row's term sizes.
  for (Eigen::Index i = 0; i < count; ++i) {
    const Eigen::VectorXd candidate = candidates.row(i).transpose();
    if (!is_within_design_bounds(setup.xlimits, candidate))
      throw RuntimeError(fmt::format("Conditional LHS returned an out-of-bounds design at sample {}.", i + 1));
    if (!is_linearly_feasible_to_term_size(setup.affine, candidate, kPostCheckRelativeTol))
      throw RuntimeError(fmt::format("Conditional LHS returned a linearly infeasible design at sample {}.", i + 1));
  }
  return candidates;
}

}  // namespace tarnwick::ego
