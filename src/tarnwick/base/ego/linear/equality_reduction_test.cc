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
// Norms that agree to round-off are a tie, which goes to the first column
// where LAPACK's choice would follow the last digits.
TEST(PivotedQr, ChoosesTheColumnOfLargestRemainingNorm) {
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
      // ties to round-off, as a unit conversion's last digits make them
      {rows({{1, -(1 + 1e-13), 0.5}}), {0}},
      {rows({{1 - 1e-13, 1, 0.5}}), {0}},
      {rows({{1, 1, 0}, {0, 1 + 1e-14, 1}}), {1, 0}},
      {rows({{1, 1 + 1e-8, 0.5}}), {1}},  // a real difference still decides
  };
  for (const Case& c : cases) {
    IndexList pivots = pivoted_qr_columns(c.matrix);
    pivots.resize(c.leading_pivots.size());
    EXPECT_EQ(pivots, c.leading_pivots) << c.matrix;
  }
}

// The same equalities with the coordinates and the rows in other units:
// coordinate j scaled by columns(j) (its coefficients divided, its range
// multiplied), row i by rows(i). The choice of dependent coordinates must not
// change, whatever the last digits of the converted coefficients.
TEST(EqualityReduction, TheSameEqualitiesInOtherUnitsChooseTheSameCoordinates) {
  struct Case {
    std::string what;
    Eigen::MatrixXd equalities;
    Eigen::VectorXd ranges;
    IndexList dependent;  // in these units
  };
  const std::vector<Case> cases{
      // x1 moves the row 1e10 times less across its box than x0 does, so x0 is
      // solved for and x1 drawn (x0 then takes the 1e-10 of its box that fits)
      {"coefficients against ranges", rows({{1e-4, -1e-3}}), Eigen::Vector2d(2e9, 0.02), {0}},
      {"tied columns", rows({{1, 1, 1}}), Eigen::Vector3d(9e8, 9e8, 9e8), {0}},
      {"rows of unequal weight", rows({{1, 0.5, 0}, {0, 0.6, 1}}), Eigen::Vector3d(1, 1, 1), {0, 2}},
      {"mixed", rows({{0.3, -1.2, 0.8, 2.1}, {1.5, 0.4, -0.7, 0.2}}), Eigen::Vector4d(3, 0.5, 20, 1), {0, 2}},
  };
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> units{
      {{1, 1, 1, 1}, {1, 1}},
      {{1e6, 1e6, 1e6, 1e6}, {1e6, 1e6}},
      {{1e-2, 1e12, 3.7, 1e9}, {1, 1}},
      {{3.7, 1.1, 0.03, 1}, {3.7, 1.1}},  // ties broken in the last digit
      {{1e12, 1e-2, 0.1, 7e5}, {1e-6, 1e3}},
      {{1, 1e3, 1e6, 1e-3}, {1e9, 1e-3}},
  };
  for (const Case& c : cases) {
    for (const auto& [column_units, row_units] : units) {
      const Eigen::Index k = c.equalities.rows(), n = c.equalities.cols();
      LinearModel linear;
      linear.equality_matrix = c.equalities;
      Eigen::VectorXd ranges = c.ranges;
      for (Eigen::Index j = 0; j < n; ++j) {
        linear.equality_matrix->col(j) /= column_units[static_cast<std::size_t>(j)];
        ranges(j) *= column_units[static_cast<std::size_t>(j)];
      }
      for (Eigen::Index i = 0; i < k; ++i) linear.equality_matrix->row(i) *= row_units[static_cast<std::size_t>(i)];
      initialize_equality_reduction(linear, ranges);
      EXPECT_EQ(linear.dependent_indices, c.dependent) << c.what << " in units " << ranges.transpose();
    }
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
    initialize_equality_reduction(linear, Eigen::VectorXd::Ones(c.equalities.cols()));
    EXPECT_EQ(linear.dependent_indices, c.dependent) << c.what;
    EXPECT_EQ(linear.independent_indices, c.independent) << c.what;
  }
}

TEST(EqualityReduction, ZeroRowsLeaveEveryCoordinateIndependent) {
  LinearModel linear;
  linear.equality_matrix = rows({{0, 0, 0}});
  linear.dependent_indices = {7};  // what an earlier recovery left
  initialize_equality_reduction(linear, Eigen::VectorXd::Ones(3));
  EXPECT_EQ(linear.independent_indices, (IndexList{0, 1, 2}));
  EXPECT_EQ(linear.dependent_indices, IndexList{7});
}

TEST(EqualityReduction, EqualitiesFixingEveryCoordinateAreRejected) {
  LinearModel linear;
  linear.equality_matrix = rows({{1, 0, 0}, {0, 1, 0}, {1, 1, 1}});
  try {
    initialize_equality_reduction(linear, Eigen::VectorXd::Ones(3));
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Linear equalities leave no independent design variables for LHS.");
  }
  EXPECT_FALSE(linear.independent_indices);
  EXPECT_TRUE(linear.dependent_indices.empty());
}

}  // namespace
}  // namespace tarnwick::ego
