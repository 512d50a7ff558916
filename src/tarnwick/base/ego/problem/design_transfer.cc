// Moving a design between the active design vector and the problem's design
// variables. Coordinates run variable by variable in design_vars order, each
// variable's active entries in increasing flat index.

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/design_values.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// A variable must keep the number of entries it had at construction.
void require_entry_count(const DesignVarEntry& entry, const NdArray& value) {
  if (value.size() == entry.active.size()) return;
  throw IndexError("boolean index did not match indexed array along dimension 0; dimension is " +
                   std::to_string(value.size()) + " but corresponding boolean dimension is " +
                   std::to_string(entry.active.size()));
}

}  // namespace

Eigen::VectorXd EgoOptimizer::get_active_design_vector() {
  Eigen::VectorXd x(model.dimension());
  Eigen::Index next = 0;
  for (const DesignVarEntry& entry : model.design_vars) {
    const NdArray value = problem.get_val(entry.name);  // collective
    require_entry_count(entry, value);
    for (Eigen::Index i = 0; i < value.size(); ++i)
      if (entry.active(i)) x(next++) = value.values(i);
  }
  return x;
}

// A design of another length is refused before any variable is assigned, so
// a bad call never leaves the problem half written. The wholly fixed
// variables are written too, with the values every process took from
// process 0 at construction: a process that held others analyses the design
// recorded.
void EgoOptimizer::set_design_variables(const Eigen::VectorXd& x) {
  if (x.size() != model.dimension())
    throw ValueError("The design has " + std::to_string(x.size()) + " values but the problem has " +
                     std::to_string(model.dimension()) + " active design coordinates.");
  const double* next = x.data();
  for (const DesignVarEntry& entry : model.recorded_design_vars()) {
    NdArray value = full_design_value(entry, next);
    // OpenMDAO hands each process its share of a distributed value by flat
    // entries, and of a value in any other shape by its first axis.
    if (entry.distributed) value.shape = {value.size()};
    problem.set_val(entry.name, value);
    next += entry.active_count();
  }
}

}  // namespace tarnwick::ego
