/*
 * Rescales linear rows whose largest absolute coefficient falls outside [2^-12, 2^12] by a power
 * of two, applying the same factor to their bound entries. Empty, zero and non-finite rows are
 * left alone.
 */
#include "tarnwick/base/ego/linear/row_size.h"

#include <cmath>

namespace tarnwick::ego {
namespace {

constexpr int kFarExponent = 12;

}  // namespace

int far_row_exponent(const Eigen::Ref<const Eigen::RowVectorXd>& row) {
  if (row.size() == 0 || !row.allFinite()) return 0;
  const double largest = row.cwiseAbs().maxCoeff();
  if (largest == 0.0) return 0;
  // Both ends are included, so a largest coefficient of exactly 2^12 is not rescaled.
  if (largest >= std::ldexp(1.0, -kFarExponent) && largest <= std::ldexp(1.0, kFarExponent)) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);  // largest = f * 2^exponent, f in [0.5, 1)
  // For example, a largest coefficient of 8192 = 0.5 * 2^14 gives 14, so the row is divided by
  // 2^14 and its largest entry becomes 0.5.
  return exponent;
}

void bring_rows_to_unit_size(Eigen::MatrixXd& rows, std::initializer_list<Eigen::VectorXd*> bounds) {
  for (Eigen::Index r = 0; r < rows.rows(); ++r) {
    const int exponent = far_row_exponent(rows.row(r));
    if (exponent == 0) continue;
    for (Eigen::Index j = 0; j < rows.cols(); ++j) rows(r, j) = std::ldexp(rows(r, j), -exponent);
    for (Eigen::VectorXd* bound : bounds) (*bound)(r) = std::ldexp((*bound)(r), -exponent);
  }
}

}  // namespace tarnwick::ego
