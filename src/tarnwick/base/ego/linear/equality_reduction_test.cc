#include "tarnwick/base/ego/linear/equality_reduction.h"

#include <gtest/gtest.h>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> values) {
  Eigen::MatrixXd m(values.size(), values.begin()->size());
  Eigen::Index i = 0;
  for (const auto& row : values) {
    Eigen::Index j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

// Expected ranks from numpy.linalg.matrix_rank (NumPy 1.24).
TEST(MatrixRank, MatchesNumpysDefaultTolerance) {
  struct Case {
    Eigen::MatrixXd matrix;
    Eigen::Index rank;
  };
  const std::vector<Case> cases{
      {rows({{1, 0, 3}}), 1},
      {rows({{0, 0, 0}}), 0},
      {rows({{1, 2, 3}, {1, 2, 3}}), 1},
      {rows({{1, 1}, {1, 1 + 1e-15}}), 1},
      {rows({{1, 0}, {0, 1e-15}}), 2},
      {rows({{1, 0}, {0, 4e-16}}), 1},
      // the tolerance grows with the larger dimension: 5e-16 counts in a
      // 2 x 2 matrix but not in a 2 x 3 one
      {rows({{1, 0}, {0, 5e-16}}), 2},
      {rows({{1, 0, 0}, {0, 5e-16, 0}}), 1},
      {rows({{1e-300, 0}, {0, 0}}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(matrix_rank(c.matrix), c.rank) << c.matrix;
}

TEST(MatrixRank, NonFiniteEntriesHaveNoRank) {
  EXPECT_THROW(matrix_rank(rows({{1, std::numeric_limits<double>::quiet_NaN(), 2}})), RuntimeError);
}

// Expected pivots from scipy.linalg.qr(a, mode="economic", pivoting=True)
// (SciPy 1.10), computed once and written down here; only the first `rank`
// pivots are compared, the rest follow from rounding among zero columns.
TEST(PivotedQr, ChoosesTheColumnsLapackChooses) {
  struct Case {
    Eigen::MatrixXd matrix;
    IndexList leading_pivots;
  };
  const std::vector<Case> cases{
      {rows({{1, 0, 3}}), {2}},
      {rows({{1, 0, 1}}), {0}},  // a tie goes to the first column
      {rows({{1, 2, 3}, {4, 5, 6}}), {2, 0}},
      {rows({{1, 2, 3}, {1, 2, 3}}), {2}},
      {rows({{0.3, -1.2, 0.8, 2.1}, {1.5, 0.4, -0.7, 0.2}}), {3, 0}},
      {rows({{1, 2, 0.5}, {2, 4, 1.0}, {0, 1, 3}, {1, 3, 3.5}}), {1, 2}},
      {rows({{1e-3, 2, 0}, {0, 1e3, 1}, {5, 0, 1}}), {1, 0, 2}},
      {rows({{2, -1, 0, 0, 1}, {0, 3, 1, -2, 0}, {1, 1, 1, 1, 1}}), {1, 0, 3}},
  };
  for (const Case& c : cases) {
    IndexList pivots = pivoted_qr_columns(c.matrix);
    pivots.resize(c.leading_pivots.size());
    EXPECT_EQ(pivots, c.leading_pivots) << c.matrix;
  }
}

TEST(EqualityReduction, SplitsCoordinatesIntoSortedDependentAndIndependentOnes) {
  struct Case {
    std::string what;
    Eigen::MatrixXd equalities;
    IndexList dependent, independent;
  };
  const std::vector<Case> cases{
      {"largest column first", rows({{1, 0, 3}}), {2}, {0, 1}},
      {"repeated rows", rows({{1, 0, 3}, {1, 0, 3}}), {2}, {0, 1}},
      {"two rows, pivots 2 then 0", rows({{1, 2, 3}, {4, 5, 6}}), {0, 2}, {1}},
      {"more rows than columns", rows({{1, 2, 0.5}, {2, 4, 1.0}, {0, 1, 3}, {1, 3, 3.5}}), {1, 2}, {0}},
  };
  for (const Case& c : cases) {
    LinearModel linear;
    linear.equality_matrix = c.equalities;
    initialize_equality_reduction(linear, c.equalities.cols());
    EXPECT_EQ(linear.dependent_indices, c.dependent) << c.what;
    EXPECT_EQ(linear.independent_indices, c.independent) << c.what;
  }
}

TEST(EqualityReduction, ZeroRowsLeaveEveryCoordinateIndependent) {
  LinearModel linear;
  linear.equality_matrix = rows({{0, 0, 0}});
  linear.dependent_indices = {7};  // what an earlier recovery left
  initialize_equality_reduction(linear, 3);
  EXPECT_EQ(linear.independent_indices, (IndexList{0, 1, 2}));
  EXPECT_EQ(linear.dependent_indices, IndexList{7});
}

TEST(EqualityReduction, EqualitiesFixingEveryCoordinateAreRejected) {
  LinearModel linear;
  linear.equality_matrix = rows({{1, 0, 0}, {0, 1, 0}, {1, 1, 1}});
  try {
    initialize_equality_reduction(linear, 3);
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Linear equalities leave no independent design variables for LHS.");
  }
  EXPECT_FALSE(linear.independent_indices);
  EXPECT_TRUE(linear.dependent_indices.empty());
}

}  // namespace
}  // namespace tarnwick::ego
