#pragma once
// The constraints of one infill search as SLSQP sees them, in driver-scaled
// coordinates z and in SciPy's order: every equality row first (value 0 when
// met), then the inequality rows (value >= 0 when met): the linear rows
// bounded below, those bounded above, then the predicted nonlinear maps.
// A linear row far from unit size is first brought to it by a power of two,
// its bounds with it (row_size.h): SLSQP's tests on the constraint violation
// are absolute, and the products of a huge row's entries in its QP would
// overflow. A linear row counts as an equality when its two scaled bounds are
// equal; otherwise each finite bound is one inequality, and a row without any
// finite bound is left out.

#include <Eigen/Dense>
#include <vector>

#include "tarnwick/base/ego/linear/scaled_constraints.h"
#include "tarnwick/base/ego/surrogate/nonlinear_constraints.h"

namespace tarnwick::ego {

class SlsqpConstraints {
 public:
  // Every map must carry its "jac".
  SlsqpConstraints(std::vector<ScaledLinearGroup> linear, std::vector<NonlinearConstraintMap> nonlinear);

  Eigen::Index equality_count() const { return equality_matrix_.rows(); }
  Eigen::Index count() const { return equality_count() + inequality_matrix_.rows() + Eigen::Index(nonlinear_.size()); }

  Eigen::VectorXd values(const Eigen::VectorXd& z) const;
  Eigen::MatrixXd jacobian(const Eigen::VectorXd& z) const;

 private:
  Eigen::MatrixXd equality_matrix_;    ///< rows: equality_matrix_ z - equality_target_ = 0
  Eigen::VectorXd equality_target_;
  Eigen::MatrixXd inequality_matrix_;  ///< rows: inequality_matrix_ z + inequality_offset_ >= 0
  Eigen::VectorXd inequality_offset_;
  std::vector<NonlinearConstraintMap> nonlinear_;
};

}  // namespace tarnwick::ego
