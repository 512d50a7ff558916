#pragma once
// The affine change of units that puts every column of the training data on
// a common scale: z = (v - offset) / scale, column by column.

#include <Eigen/Dense>

namespace tarnwick::ego {

struct Standardization {
  Eigen::RowVectorXd offset;  ///< column means (one entry per column)
  Eigen::RowVectorXd scale;   ///< column sample spreads (n - 1 divisor); 1 for a column without spread

  Eigen::MatrixXd apply(const Eigen::MatrixXd& values) const;
};

// A column has no spread when max - min <= 1e-12 * max(|min|, |max|): an
// exactly constant column, or one that differs only by rounding (a coordinate
// fixed by an equality). Such a column keeps scale 1, so rounding noise is
// never blown up to unit size.
bool has_no_spread(const Eigen::Ref<const Eigen::VectorXd>& column);

// data: n >= 2 rows.
Standardization standardize_columns(const Eigen::MatrixXd& data);

}  // namespace tarnwick::ego
