#pragma once
// Assembly of the affine model of the linear constraints from one reference
// analysis: c(x) = matrix * x + offset, exact when the constraints are
// affine in the design, which is what a linear constraint declares.

#include <Eigen/Dense>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/model.h"
#include "tarnwick/base/ego/problem/ndarray.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

/// Each constraint's name with its value at the reference design, any shape.
using ResponseValues = std::vector<std::pair<std::string, NdArray>>;

/// Physical (lower, upper) bounds of a constraint's flat entries, -inf / +inf
/// for an open side: the problem model's response-bound rule.
using ResponseBoundsFn =
    std::function<std::pair<Eigen::VectorXd, Eigen::VectorXd>(const VariableMeta& meta, Eigen::Index size)>;

// The affine model of model's linear constraints at x_reference (physical,
// one entry per active coordinate).
//
// Rows: the linear constraints in their order, each constraint's entries in
// row-major flat order. Columns: the active coordinates. Each derivative
// block totals[(constraint, design variable)] is read in row-major order as
// (constraint entries) x (all flat entries of the variable), whatever its
// stored shape; the columns of fixed entries are dropped, their constant
// contribution stays in the offset. Bounds come from bounds_of, once per
// constraint, in constraint order. Nothing is scaled.
//
// Throws KeyError naming a missing response or (constraint, variable) pair,
// ValueError for a derivative block of the wrong element count, for an
// x_reference of the wrong length, for a response or derivative entry that
// is not finite (such a row would pass every feasibility test), for a
// derivative whose product with its coordinate's range or with the larger
// magnitude of its bounds (model.xlimits) is not a finite number, naming
// the constraint, its entry when it has several, and the coordinate (no
// design in the box could be judged or sampled by such a row), for an
// offset that is not finite, and when there is no linear constraint;
// errors of bounds_of pass through.
AffineModel assemble_affine_model(const ProblemModel& model, const Eigen::VectorXd& x_reference,
                                  const Totals& totals, const ResponseValues& response_values,
                                  const ResponseBoundsFn& bounds_of);

}  // namespace tarnwick::ego
