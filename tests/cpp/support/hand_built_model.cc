/*
 * Builds ProblemModel values directly for tests of the linear constraint model. design_entry makes
 * one design variable with bounds of ±10. hand_built_model lays out one row per active coordinate
 * with unit scaling and splits the constraint indices into linear and nonlinear lists.
 * unscaled_response_bounds turns metadata into bound vectors with infinities.
 */
#include "support/hand_built_model.h"

#include <limits>

#include "tarnwick/base/ego/problem/design_variable.h"

namespace tarnwick::ego::testing {
namespace {

Eigen::VectorXd spread(const MetaField& field, Eigen::Index size) {
  // A one-element field is broadcast to size entries; any other field is returned as is, without
  // checking its length against size.
  if (field.value.size() == 1) return Eigen::VectorXd::Constant(size, field.value.values(0));
  return field.value.values;
}

}  // namespace

DesignVarEntry design_entry(const std::string& name, Shape shape, std::vector<double> values,
                            std::vector<bool> active) {
  const auto n = static_cast<Eigen::Index>(values.size());
  DesignVarEntry entry;
  entry.name = name;
  entry.shape = std::move(shape);
  entry.template_values = Eigen::Map<const Eigen::VectorXd>(values.data(), n);
  entry.active = Mask::Constant(n, true);
  // Entries past the end of active stay true, so an empty active marks every entry active.
  for (std::size_t i = 0; i < active.size(); ++i) entry.active(static_cast<Eigen::Index>(i)) = active[i];
  entry.lower = Eigen::VectorXd::Constant(n, -10.0);
  entry.upper = Eigen::VectorXd::Constant(n, 10.0);
  return entry;
}

ProblemModel hand_built_model(std::vector<DesignVarEntry> design_vars, MetaList constraints,
                              const std::vector<Eigen::Index>& constraint_sizes) {
  ProblemModel model;
  Eigen::Index n = 0;
  for (const auto& entry : design_vars) {
    // n counts only active coordinates, so xlimits, the scalers and the adders have one row per
    // active coordinate. For example, two entries of three values, one of them with a single
    // inactive value, give n = 5.
    n += entry.active_count();
    for (Eigen::Index i = 0; i < entry.active.size(); ++i)
      if (entry.active(i)) model.active_labels.push_back(coordinate_label(entry, i));
  }
  model.design_vars = std::move(design_vars);
  model.xlimits.resize(n, 2);
  model.xlimits.col(0).setConstant(-10.0);
  model.xlimits.col(1).setConstant(10.0);
  model.x_scaler = Eigen::VectorXd::Ones(n);
  model.x_adder = Eigen::VectorXd::Zero(n);
  model.internal_xlimits = model.xlimits;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    (constraints[i].linear ? model.linear_constraints : model.nonlinear_constraints).push_back(i);
    // at() throws std::out_of_range when constraint_sizes is shorter than constraints.
    model.constraint_scalers.push_back(Eigen::VectorXd::Ones(constraint_sizes.at(i)));
  }
  model.constraints = std::move(constraints);
  return model;
}

std::pair<Eigen::VectorXd, Eigen::VectorXd> unscaled_response_bounds(const VariableMeta& meta, Eigen::Index size) {
  // An equality gives identical lower and upper vectors.
  if (meta.equals.present()) return {spread(meta.equals, size), spread(meta.equals, size)};
  Eigen::VectorXd lower = spread(meta.lower, size), upper = spread(meta.upper, size);
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Example: a lower bound of -1e30 becomes -inf, while an upper bound of 1.5 is kept.
  lower = (lower.array() <= -1e20).select(-inf, lower);
  upper = (upper.array() >= 1e20).select(inf, upper);
  return {lower, upper};
}

}  // namespace tarnwick::ego::testing
