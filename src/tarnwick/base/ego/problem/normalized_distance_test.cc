/*
 * Checks EgoOptimizer::normalized_distance on a two-coordinate fake problem whose second variable
 * is stored scaled, so distances must be measured against the physical bound widths 10 and 100.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_problem.h"
#include "support/optimizer_harness.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;

// Two coordinates with xlimits (0, 10) and (100, 200); b is declared
// ref=200, ref0=100, so its stored bounds are 0 and 1 and the distance must
// use its physical range.
FakeProblem two_coordinates() {
  // Stored bounds 0 and 1 with scaler 0.01 and adder -100 give physical 0/0.01 + 100 = 100 and
  // 1/0.01 + 100 = 200.
  VariableMeta b = design_var_meta("b", MetaField::of(0.0), MetaField::of(1.0));
  b.total_scaler = MetaField::of(0.01);
  b.total_adder = MetaField::of(-100.0);
  FakeProblem problem;
  problem.dvs = {design_var_meta("a", MetaField::of(0.0), MetaField::of(10.0)), b};
  problem.objs = {objective_meta("f")};
  problem.values = {{"a", array({0.0})}, {"b", array({150.0})}, {"f", array({0.0})}};
  return problem;
}

class NormalizedDistance : public ::testing::Test {
 protected:
  double distance(Eigen::Vector2d first, Eigen::Vector2d second) const {
    return optimizer.normalized_distance(first, second);
  }

  FakeProblem problem = two_coordinates();
  testing::SoloComm comm;
  testing::RecordingConsole console;
  // Declared last: members are initialized in declaration order, and this one is built from the
  // three above.
  EgoOptimizer optimizer{problem, comm, console, Controls{}};
};

TEST_F(NormalizedDistance, MeasuresInUnitsOfTheBoundWidths) {
  EXPECT_DOUBLE_EQ(distance({1, 150}, {0, 150}), 0.1);
  EXPECT_DOUBLE_EQ(distance({0, 150}, {1, 150}), 0.1);
  // Each coordinate moves one full width: sqrt(1^2 + 1^2).
  EXPECT_DOUBLE_EQ(distance({10, 200}, {0, 100}), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(distance({0, 100}, {0, 200}), 1.0);
  // (-20/10)^2 + (200/100)^2 = 8, with both points outside the box.
  EXPECT_DOUBLE_EQ(distance({-10, 300}, {10, 100}), std::sqrt(8.0));  // nothing is clipped
  EXPECT_EQ(distance({5, 150}, {5, 150}), 0.0);
}

TEST_F(NormalizedDistance, SameDesignThresholdAndNaN) {
  // 5e-9 over a width of 100 is 5e-11, under 1e-10; 2e-8 gives 2e-10, over it.
  EXPECT_LT(distance({5, 150}, {5, 150 + 5e-9}), 1e-10);
  EXPECT_GT(distance({5, 150}, {5, 150 + 2e-8}), 1e-10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(distance({nan, 150}, {5, 150})));
}

}  // namespace
}  // namespace tarnwick::ego
