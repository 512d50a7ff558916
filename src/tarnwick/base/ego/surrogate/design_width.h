#pragma once
// Designs handed to the surrogate methods must have one column per active
// coordinate.

#include <Eigen/Dense>
#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

inline void require_design_width(Eigen::Index columns, Eigen::Index dimension) {
  if (columns != dimension)
    throw ValueError(fmt::format("A design must have {} active coordinates; got {}.", dimension, columns));
}

}  // namespace tarnwick::ego
