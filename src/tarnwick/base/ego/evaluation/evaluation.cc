/*
 * Finds a named constraint's values in an evaluation by a linear scan.
 */
#include "tarnwick/base/ego/evaluation/evaluation.h"

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

const Eigen::VectorXd& Evaluation::values_of(const std::string& name) const {
  // If a name repeats, the first one in constraint order wins.
  for (const auto& [key, values] : constraint_values)
    if (key == name) return values;
  throw KeyError("'" + name + "'");
}

}  // namespace tarnwick::ego
