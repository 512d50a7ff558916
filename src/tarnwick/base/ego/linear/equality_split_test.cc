/*
 * Checks that adopt_affine_model treats a row as an equality only when both bounds are finite and
 * close. Such rows are copied in order into equality_matrix, and the coordinates they pin are
 * marked dependent. When no row qualifies, equality_matrix stays unset and all three coordinates
 * are independent.
 */
#include "tarnwick/base/ego/linear/equality_split.h"

#include <gtest/gtest.h>

namespace tarnwick::ego {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Three rows over three coordinates; row i has coefficient i + 1 on
// coordinate i only, so the equality rows are recognisable in
// equality_matrix.
AffineModel diagonal_model(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  return AffineModel{Eigen::Vector3d(1, 2, 3).asDiagonal(), Eigen::Vector3d::Zero(), lower, upper};
}

TEST(EqualitySplit, RowsWithFiniteCloseBoundsAreEqualities) {
  struct Case {
    std::string what;
    Eigen::Vector3d lower, upper;
    std::vector<int> equality_rows;
  };
  // In case one, row 0 (gap 5e-6) and row 2 (equal bounds) are equalities, while row 1 (gap 1e-4)
  // is not. In case two, a gap of 5e-9 at zero counts as close but 2e-8 does not. In case three,
  // bounds that are equal but infinite still give no equality.
  const std::vector<Case> cases{
      {"close at 5e-06, apart at 1e-04, equals", {1.0, 1.0, 3.0}, {1.0 + 5e-6, 1.0 + 1e-4, 3.0}, {0, 2}},
      {"absolute tolerance near zero", {0.0, 0.0, -inf}, {5e-9, 2e-8, inf}, {0}},
      {"an infinite bound never makes an equality", {inf, -inf, -inf}, {inf, -inf, 1.0}, {}},
  };
  for (const Case& c : cases) {
    LinearModel linear;
    adopt_affine_model(linear, diagonal_model(c.lower, c.upper), Eigen::Vector3d::Ones());
    ASSERT_TRUE(linear.affine) << c.what;
    if (c.equality_rows.empty()) {
      EXPECT_FALSE(linear.equality_matrix) << c.what;
      EXPECT_EQ(linear.independent_indices, (IndexList{0, 1, 2})) << c.what;
      continue;
    }
    ASSERT_TRUE(linear.equality_matrix) << c.what;
    ASSERT_EQ(linear.equality_matrix->rows(), static_cast<Eigen::Index>(c.equality_rows.size())) << c.what;
    for (std::size_t k = 0; k < c.equality_rows.size(); ++k)
      EXPECT_EQ(linear.equality_matrix->row(static_cast<Eigen::Index>(k)),
                linear.affine->matrix.row(c.equality_rows[k]))
          << c.what;
    // each equality row pins its own coordinate
    EXPECT_EQ(linear.dependent_indices, IndexList(c.equality_rows.begin(), c.equality_rows.end())) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::ego
