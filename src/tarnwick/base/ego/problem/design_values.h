#pragma once
// A design variable's whole value from the active entries of a design.

#include <Eigen/Dense>

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// The entry's template with its active entries replaced, in flat-index
// order, by active_values[0 .. entry.active_count()). Fixed entries keep the
// values read at construction.
inline NdArray full_design_value(const DesignVarEntry& entry, const double* active_values) {
  NdArray value{entry.shape, entry.template_values};
  Eigen::Index next = 0;
  for (Eigen::Index i = 0; i < value.values.size(); ++i)
    if (entry.active(i)) value.values(i) = active_values[next++];
  return value;
}

}  // namespace tarnwick::ego
