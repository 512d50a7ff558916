#include "tarnwick/base/ego/linear/linear_feasibility.h"

#include <gtest/gtest.h>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One row c(x) = x over one coordinate, so the design is the row's value.
AffineModel identity_row(double lower, double upper) {
  return AffineModel{Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Zero(1), Eigen::VectorXd::Constant(1, lower),
                     Eigen::VectorXd::Constant(1, upper)};
}

TEST(LinearFeasibility, AllowanceIsRelativeWithAUnitFloorAndBothEndsIncluded) {
  struct Case {
    double lower, upper, relative_tol, value;
    bool feasible;
  };
  const std::vector<Case> cases{
      {0.0, inf, 1e-3, -0.001, true},  // exactly L - t
      {0.0, inf, 1e-3, -0.01, false},
      {0.0, inf, 1e-3, 1e6, true},
      {-inf, 100.0, 0.01, 101.0, true},  // exactly U + t
      {-inf, 100.0, 0.01, 102.0, false},
      {2.0, 2.0, 1e-3, 1.998, true},  // an equality passes within t of its target
      {2.0, 2.0, 1e-3, 2.002, true},
      {2.0, 2.0, 1e-3, 1.9979, false},
      {2.0, 2.0, 1e-3, 2.0021, false},
      {-250.0, inf, 2e-3, -250.5, true},
      {-250.0, inf, 2e-3, -250.6, false},
      {1.0, 1.0, 0.0, 1.0, true},  // a zero tolerance tests the bounds exactly
      {1.0, 1.0, 0.0, 1.0 + 1e-15, false},
      {-inf, inf, 1e-3, 1e300, true},  // no finite bound: never tested
      {nan, nan, 1e-3, 5.0, true},     // a NaN bound is no bound
      {0.0, 1.0, 1e-3, nan, true},     // a NaN value violates nothing
  };
  for (const Case& c : cases) {
    const AffineModel row = identity_row(c.lower, c.upper);
    const Eigen::VectorXd x = Eigen::VectorXd::Constant(1, c.value);
    EXPECT_EQ(is_linearly_feasible(row, x, c.relative_tol), c.feasible)
        << "bounds [" << c.lower << ", " << c.upper << "], tol " << c.relative_tol << ", value " << c.value;
    // The row's one term is the value itself, within t of the bound where it
    // decides: the term-sized allowance judges alike.
    EXPECT_EQ(is_linearly_feasible_to_term_size(row, x, c.relative_tol), c.feasible)
        << "term size; bounds [" << c.lower << ", " << c.upper << "], tol " << c.relative_tol << ", value "
        << c.value;
  }
}

TEST(LinearFeasibility, TermSizedAllowanceFollowsTheLargerOfTheBoundAndTheTerms) {
  // Rows a . x + offset == 0 at relative_tol 1e-9; s = sum |a_j x_j| + |offset|.
  struct Case {
    std::string name;
    double a0, a1, offset, x0, x1;
    bool feasible;
  };
  const std::vector<Case> cases{
      {"x0 - x1 at 1e8, off by 0.1 (s 2e8: 0.2 allowed)", 1, -1, 0, 1e8, 1e8 + 0.1, true},
      {"x0 - x1 at 1e8, off by 0.3", 1, -1, 0, 1e8, 1e8 + 0.3, false},
      {"the offset counts: x0 - 1e8 off by 0.15", 1, 0, -1e8, 1e8 + 0.15, 0, true},
      {"x0 - 1e8 off by 0.25", 1, 0, -1e8, 1e8 + 0.25, 0, false},
      {"small terms keep the unit floor", 1, 0, 0, 0.9e-9, 0, true},
      {"small terms keep the unit floor, beyond it", 1, 0, 0, 1.1e-9, 0, false},
      {"terms of 1 and 1 + 2.1e-9 (s 2: 2e-9 allowed)", 1, -1, 0, 1.0, 1.0 + 2.1e-9, false},
      {"an infinite term is no size", 1, 0, 0, std::numeric_limits<double>::infinity(), 0, false},
      {"a NaN design violates nothing", 1, -1, 0, nan, 0, true},
  };
  for (const Case& c : cases) {
    const AffineModel row{(Eigen::MatrixXd(1, 2) << c.a0, c.a1).finished(), Eigen::VectorXd::Constant(1, c.offset),
                          Eigen::VectorXd::Zero(1), Eigen::VectorXd::Zero(1)};
    EXPECT_EQ(is_linearly_feasible_to_term_size(row, Eigen::Vector2d(c.x0, c.x1), 1e-9), c.feasible) << c.name;
  }
  EXPECT_TRUE(is_linearly_feasible_to_term_size(std::nullopt, Eigen::VectorXd::Zero(3), 1e-9));
  EXPECT_THROW(is_linearly_feasible_to_term_size(identity_row(0, 1), Eigen::Vector2d(0, 0), 1e-9), ValueError);
}

TEST(LinearFeasibility, OneViolatedRowDecides) {
  // rows: x0 + x1 in [0, 10], x0 - x1 <= 1, x1 >= -5
  Eigen::MatrixXd matrix(3, 2);
  matrix << 1, 1, 1, -1, 0, 1;
  const AffineModel affine{matrix, Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, -inf, -5),
                           Eigen::Vector3d(10, 1, inf)};
  EXPECT_TRUE(is_linearly_feasible(affine, Eigen::Vector2d(1, 1), 1e-3));
  EXPECT_FALSE(is_linearly_feasible(affine, Eigen::Vector2d(6, 5), 1e-3));    // first row, upper side
  EXPECT_FALSE(is_linearly_feasible(affine, Eigen::Vector2d(3, 1), 1e-3));    // second row
  EXPECT_FALSE(is_linearly_feasible(affine, Eigen::Vector2d(6, -5.1), 1e-3)); // third row, lower side
}

TEST(LinearFeasibility, WithoutLinearConstraintsEveryDesignPasses) {
  EXPECT_TRUE(is_linearly_feasible(std::nullopt, Eigen::VectorXd::Zero(7), 1e-3));
}

TEST(LinearFeasibility, DesignOfTheWrongLengthIsRejected) {
  EXPECT_THROW(is_linearly_feasible(identity_row(0, 1), Eigen::Vector2d(0, 0), 1e-3), ValueError);
}

}  // namespace
}  // namespace tarnwick::ego
