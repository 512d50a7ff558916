#pragma once
// The conditional Latin hypercube sampler: `count` physical designs, each
// inside the design box and every linear constraint by construction, none
// a repeat of an exclusion or of another design of the set.
//
// Up to 10 complete-design attempts; attempt k draws the latent hypercube
// of seed + k (so it returns what a first attempt with seed + k would),
// transforms and checks every row, then screens the whole set. A repeat
// costs the whole attempt, never a single row, so the set keeps the Latin
// property of its latent rows; ten attempts with a repeat raise
// SampleUniquenessError. Any other failure ends the call. `cells` places
// the latent "cm" points within their cells (latin_hypercube.h).

#include <Eigen/Dense>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/sampling/interval_transform.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"

namespace tarnwick::ego {

constexpr int kMaxDuplicateAttempts = 10;

// ValueError "Conditional LHS count must be positive." for count < 1.
void check_sample_count(long long count);

// The set-up of one call from the box and the equality reduction: the
// latent columns drive linear.independent_indices, or every coordinate when
// there is no reduction. ValueError when no coordinate is left to drive.
SamplerSetup sampler_setup(const Eigen::MatrixXd& xlimits, const LinearModel& linear);

// ValueError when no design inside the box meets every row of the affine
// model: one zero-cost LP on the sampler's own normalized system, so it
// judges feasibility exactly as every sampler call will. No check without
// an affine model.
void require_linear_feasibility(const Eigen::MatrixXd& xlimits, const std::optional<AffineModel>& affine);

// Whether the box and the affine model leave a single design: the LP range
// of every normalized coordinate over the feasible set is at most 1e-6 wide.
// False without an affine model, and when an LP fails.
bool leaves_single_design(const Eigen::MatrixXd& xlimits, const std::optional<AffineModel>& affine);

Eigen::MatrixXd conditional_lhs(const SamplerSetup& setup, long long count, long long seed,
                                const std::string& criterion, const std::vector<Eigen::VectorXd>& exclusions,
                                CellPosition cells = CellPosition::centre);

// A "cm" set from draw(CellPosition::centre); where that raises
// SampleUniquenessError, on_random() and then draw(CellPosition::random):
// the same cells under the same seed, each point at a random position within
// its cell. With one free direction a centred set of a size is the same for
// every seed (the cell centres), so a single known design on one centre
// would otherwise rule that size out for good. The second draw's errors,
// and every other error of the first, reach the caller.
Eigen::MatrixXd centred_else_random_cells(const std::function<Eigen::MatrixXd(CellPosition)>& draw,
                                          const std::function<void()>& on_random);

}  // namespace tarnwick::ego
