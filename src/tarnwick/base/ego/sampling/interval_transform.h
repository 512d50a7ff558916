#pragma once
// The conditional interval transform: a latent row in [0, 1]^k becomes a
// normalized design that satisfies every bound and linear constraint.
//
// For latent column k, in order, coordinate c = independent[k]: with every
// earlier coordinate fixed, two LPs give the range [lo, hi] that z_c can
// still take (both solved before either is tested; ends are the optimal
// values clipped to [0, 1]); the latent value u places z_c = lo + u (hi - lo),
// or at the midpoint when hi <= lo + 1e-10; then z_c is fixed there. A last,
// zero-cost LP completes the dependent coordinates; its solution, clipped to
// [0, 1], is the normalized design.

#include <Eigen/Dense>
#include <optional>

#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/sampling/linear_program.h"

namespace tarnwick::ego {

// What every row of a sampler call shares.
struct SamplerSetup {
  Eigen::MatrixXd xlimits;       ///< n x 2 physical box
  Eigen::VectorXd lower_design;  ///< xlimits column 0
  Eigen::VectorXd design_ranges; ///< column 1 - column 0, all positive
  IndexList independent;         ///< latent column k drives active coordinate independent[k]
  std::optional<AffineModel> affine;

  Eigen::Index dimension() const { return xlimits.rows(); }
};

// One normalized design; sample_number (from 1) names the row in errors.
// RuntimeError when an interval LP or the completion LP fails, or the
// interval is inverted by more than 1e-10.
Eigen::VectorXd transform_latent_row(LpSolver& lp, const SamplerSetup& setup,
                                     const Eigen::Ref<const Eigen::RowVectorXd>& latent_row, long long sample_number);

// Every latent row transformed, then mapped to physical units and checked
// (design box, then the affine rows at 1e-9 relative to the larger of the
// bound and the row's terms, is_linearly_feasible_to_term_size, so that
// round-off growing with the design values passes) row by row: the
// attempt's candidate designs. The first failing row is a RuntimeError.
Eigen::MatrixXd transform_latent_points(LpSolver& lp, const SamplerSetup& setup, const Eigen::MatrixXd& latent);

}  // namespace tarnwick::ego
