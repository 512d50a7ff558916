/*
 * Checks the scalar and vector tolerance rules against hand-worked cases, including a zero
 * tolerance and infinite and NaN bounds.
 */
#include "tarnwick/base/ego/problem/constraint_tolerance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::ego {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ConstraintTolerance, RelativeToTheBoundWithAUnitFloor) {
  struct Case {
    double bound, relative_tol, expected;
  };
  for (const Case& c : {Case{0.0, 1e-3, 1e-3}, Case{-250.0, 2e-3, 0.5}, Case{0.5, 0.01, 0.01}, Case{-2.0, 0.01, 0.02},
                        Case{10.0, 0.0, 0.0}, Case{kInf, 1e-3, kInf}})
    EXPECT_DOUBLE_EQ(constraint_tolerance(c.bound, c.relative_tol), c.expected) << c.bound;
  // NaN never compares equal to itself, so it is tested with isnan instead of in the table.
  EXPECT_TRUE(std::isnan(constraint_tolerance(kNaN, 1e-3)));
}

TEST(ConstraintTolerance, VectorFormWorksEntryByEntry) {
  const Eigen::VectorXd tolerance = constraint_tolerance(Eigen::Vector4d(0.5, -2.0, 10.0, kNaN), 0.01);
  // Entries 0.5, -2 and 10 give 0.01 from the floor, then 0.02 and 0.1.
  EXPECT_TRUE(tolerance.head(3).isApprox(Eigen::Vector3d(0.01, 0.02, 0.1)));
  EXPECT_TRUE(std::isnan(tolerance(3)));
}

}  // namespace
}  // namespace tarnwick::ego
