// The optimizer's members of the linear constraint model: thin wrappers of
// the pure functions of this folder over the optimizer's state.

#include "tarnwick/base/ego/linear/affine_assembly.h"
#include "tarnwick/base/ego/linear/equality_reduction.h"
#include "tarnwick/base/ego/linear/linear_feasibility.h"
#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/response_bounds.h"

namespace tarnwick::ego {

// Builds the affine model around x_reference. Each constraint's lower and upper vectors come from
// response_bounds for its metadata and size.
AffineModel EgoOptimizer::assemble_linear_constraints(const Eigen::VectorXd& x_reference, const Totals& totals,
                                                      const ResponseValues& response_values) const {
  return assemble_affine_model(model, x_reference, totals, response_values,
                               [](const VariableMeta& meta, Eigen::Index size) {
                                 ResponseBounds bounds = response_bounds(meta, size);
                                 return std::pair{std::move(bounds.lower), std::move(bounds.upper)};
                               });
}

// The design ranges come from the problem model, so the reduction is sized to its coordinates.
void EgoOptimizer::initialize_equality_reduction() {
  ego::initialize_equality_reduction(linear, model.design_ranges());
}

// Without an explicit relative_tol, controls.cstr_tol is used. The check is the plain
// bound-relative allowance, not the term-sized one.
bool EgoOptimizer::is_linearly_feasible(const Eigen::VectorXd& x, std::optional<double> relative_tol) const {
  return ego::is_linearly_feasible(linear.affine, x, relative_tol.value_or(controls.cstr_tol));
}

}  // namespace tarnwick::ego
