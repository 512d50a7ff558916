/*
 * Converts the physical affine model into rows over driver-scaled design coordinates, with each
 * row multiplied by its constraint's driver scaler. The rows are then split into an equality group
 * and an inequality group. response_scalers joins the per-constraint scaler vectors in
 * linear-constraint order and checks that they cover every row. select_rows copies a chosen subset
 * of rows and bounds in order. Equality is tested on the unscaled bounds.
 */
#include "tarnwick/base/ego/linear/scaled_constraints.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {
namespace {

Eigen::VectorXd response_scalers(const ProblemModel& model, Eigen::Index rows) {
  std::vector<double> joined;
  for (std::size_t position : model.linear_constraints) {
    // A linear constraint with no stored scaler vector raises KeyError naming that constraint.
    if (position >= model.constraint_scalers.size())
      throw KeyError("'" + model.constraints.at(position).name + "'");
    const Eigen::VectorXd& scalers = model.constraint_scalers[position];
    joined.insert(joined.end(), scalers.data(), scalers.data() + scalers.size());
  }
  if (static_cast<Eigen::Index>(joined.size()) != rows)
    throw ValueError(fmt::format("the linear constraints have {} driver scalers for {} affine rows",
                                 joined.size(), rows));
  return Eigen::Map<const Eigen::VectorXd>(joined.data(), rows);
}

ScaledLinearGroup select_rows(bool equality, const Eigen::Array<bool, Eigen::Dynamic, 1>& chosen,
                              const Eigen::MatrixXd& matrix, const Eigen::VectorXd& lower,
                              const Eigen::VectorXd& upper) {
  const Eigen::Index count = chosen.count();
  ScaledLinearGroup group{equality, Eigen::MatrixXd(count, matrix.cols()), Eigen::VectorXd(count),
                          Eigen::VectorXd(count)};
  Eigen::Index next = 0;
  for (Eigen::Index i = 0; i < chosen.size(); ++i) {
    if (!chosen(i)) continue;
    group.matrix.row(next) = matrix.row(i);
    group.lower(next) = lower(i);
    group.upper(next) = upper(i);
    ++next;
  }
  return group;
}

}  // namespace

std::vector<ScaledLinearGroup> driver_scaled_linear_constraints(const ProblemModel& model,
                                                                const std::optional<AffineModel>& affine) {
  if (!affine) return {};
  const AffineModel& a = *affine;
  const Eigen::VectorXd s = response_scalers(model, a.matrix.rows());
  // From z = x_scaler * (x + x_adder), x = z / x_scaler - x_adder. So with A 3, x_scaler 2 and s
  // 5, the entry is 5 * 3 / 2 = 7.5.
  const Eigen::MatrixXd matrix = s.asDiagonal() * a.matrix * model.x_scaler.cwiseInverse().asDiagonal();
  // Substituting for x folds -A * x_adder into the offset. With b 4, A 3 and x_adder 1 the offset
  // is 1, so upper 10 becomes 5 * (10 - 1) = 45.
  const Eigen::VectorXd internal_offset = a.offset - a.matrix * model.x_adder;
  const Eigen::VectorXd lower = s.cwiseProduct(a.lower - internal_offset);
  const Eigen::VectorXd upper = s.cwiseProduct(a.upper - internal_offset);

  const auto equality = equality_rows(a.lower, a.upper);
  std::vector<ScaledLinearGroup> groups;
  if (equality.any()) groups.push_back(select_rows(true, equality, matrix, lower, upper));
  if (!equality.all()) groups.push_back(select_rows(false, !equality, matrix, lower, upper));
  return groups;
}

}  // namespace tarnwick::ego
