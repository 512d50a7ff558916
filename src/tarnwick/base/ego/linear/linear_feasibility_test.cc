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
  for (const Case& c : cases)
    EXPECT_EQ(is_linearly_feasible(identity_row(c.lower, c.upper), Eigen::VectorXd::Constant(1, c.value),
                                   c.relative_tol),
              c.feasible)
        << "bounds [" << c.lower << ", " << c.upper << "], tol " << c.relative_tol << ", value " << c.value;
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
