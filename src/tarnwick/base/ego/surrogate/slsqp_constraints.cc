/*
 * Builds the constraint values and Jacobian that SLSQP evaluates. The constructor sorts every
 * linear row once, either into an equality block (matrix and target) or into an inequality block
 * (matrix and offset), and keeps the nonlinear maps as given. values and jacobian then stack the
 * equality block, the inequality block and one entry or row per nonlinear map. The linear blocks
 * are fixed after construction, so each evaluation calls only the nonlinear maps.
 */
#include "tarnwick/base/ego/surrogate/slsqp_constraints.h"

#include <cmath>
#include <stdexcept>

#include "tarnwick/base/ego/linear/row_size.h"

namespace tarnwick::ego {
namespace {

// Grows both by one entry per call. The column count comes from the row, so the row must have the
// matrix's width.
void append_row(Eigen::MatrixXd& matrix, Eigen::VectorXd& vector, const Eigen::RowVectorXd& row, double value) {
  matrix.conservativeResize(matrix.rows() + 1, row.size());
  vector.conservativeResize(vector.size() + 1);
  matrix.row(matrix.rows() - 1) = row;
  vector(vector.size() - 1) = value;
}

}  // namespace

SlsqpConstraints::SlsqpConstraints(std::vector<ScaledLinearGroup> linear,
                                   std::vector<NonlinearConstraintMap> nonlinear)
    : nonlinear_(std::move(nonlinear)) {
  // The first group's width is taken as the width of every group; with no linear groups both
  // blocks start with zero rows and zero columns.
  const Eigen::Index n = linear.empty() ? 0 : linear.front().matrix.cols();
  equality_matrix_.resize(0, n);
  inequality_matrix_.resize(0, n);
  // Rows are rescaled in place first, so the equality test below compares the rescaled bounds.
  for (ScaledLinearGroup& group : linear) bring_rows_to_unit_size(group.matrix, {&group.lower, &group.upper});
  // A separate pass keeps every equality row, from all groups, ahead of every inequality row.
  for (const ScaledLinearGroup& group : linear)
    for (Eigen::Index i = 0; i < group.matrix.rows(); ++i)
      if (group.lower(i) == group.upper(i)) append_row(equality_matrix_, equality_target_, group.matrix.row(i), group.lower(i));
  // A row with bounds [1, 3] gives row·z - 1 >= 0 and -row·z + 3 >= 0; with bounds [-inf, 3] only
  // the second is added.
  for (const ScaledLinearGroup& group : linear) {
    for (Eigen::Index i = 0; i < group.matrix.rows(); ++i)
      if (group.lower(i) != group.upper(i) && std::isfinite(group.lower(i)))
        append_row(inequality_matrix_, inequality_offset_, group.matrix.row(i), -group.lower(i));
    for (Eigen::Index i = 0; i < group.matrix.rows(); ++i)
      if (group.lower(i) != group.upper(i) && std::isfinite(group.upper(i)))
        append_row(inequality_matrix_, inequality_offset_, -group.matrix.row(i), group.upper(i));
  }
  // jacobian calls jac for every map, so a map without one is refused here.
  for (const auto& map : nonlinear_)
    if (!map.jac) throw std::invalid_argument("every nonlinear constraint of the search needs its jac");
}

Eigen::VectorXd SlsqpConstraints::values(const Eigen::VectorXd& z) const {
  Eigen::VectorXd out(count());
  const Eigen::Index meq = equality_count(), mlin = inequality_matrix_.rows();
  if (meq > 0) out.head(meq) = equality_matrix_ * z - equality_target_;
  if (mlin > 0) out.segment(meq, mlin) = inequality_matrix_ * z + inequality_offset_;
  // Each nonlinear map adds one scalar, placed after the meq + mlin linear entries.
  for (std::size_t k = 0; k < nonlinear_.size(); ++k) out(meq + mlin + Eigen::Index(k)) = nonlinear_[k].fun(z);
  return out;
}

Eigen::MatrixXd SlsqpConstraints::jacobian(const Eigen::VectorXd& z) const {
  Eigen::MatrixXd out(count(), z.size());
  const Eigen::Index meq = equality_count(), mlin = inequality_matrix_.rows();
  if (meq > 0) out.topRows(meq) = equality_matrix_;
  if (mlin > 0) out.middleRows(meq, mlin) = inequality_matrix_;
  for (std::size_t k = 0; k < nonlinear_.size(); ++k)
    out.row(meq + mlin + Eigen::Index(k)) = nonlinear_[k].jac(z).transpose();
  return out;
}

}  // namespace tarnwick::ego
