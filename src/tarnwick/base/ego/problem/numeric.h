#pragma once
// Small numeric rules shared across the subsystems.

#include <Eigen/Dense>
#include <cmath>

namespace tarnwick::ego {

// NumPy's isclose(a, b) at its default tolerances: |a - b| <= 1e-08 + 1e-05 * |b|.
// Equal infinities of one sign are close; NaN is never close.
inline bool isclose(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::abs(a - b) <= 1e-08 + 1e-05 * std::abs(b);
}

// Rows whose two bounds are finite and close (lower tested against upper):
// the equality rows of a set of bounds.
inline Eigen::Array<bool, Eigen::Dynamic, 1> equality_rows(const Eigen::VectorXd& lower,
                                                           const Eigen::VectorXd& upper) {
  Eigen::Array<bool, Eigen::Dynamic, 1> rows(lower.size());
  for (Eigen::Index i = 0; i < lower.size(); ++i)
    rows(i) = std::isfinite(lower(i)) && std::isfinite(upper(i)) && isclose(lower(i), upper(i));
  return rows;
}

}  // namespace tarnwick::ego
