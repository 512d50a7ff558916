/*
 * Runs the warning over a three-coordinate box (0.2 to 1, 0 to 1, -5 to 5) and compares the whole
 * message for designs on the bounds, just past them, below them, above them and NaN.
 */
#include "tarnwick/base/ego/driver/start_design.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::ego {
namespace {

TEST(StartDesign, NamesEveryCoordinateOutsideTheBox) {
  Eigen::MatrixXd xlimits(3, 2);
  xlimits << 0.2, 1, 0, 1, -5, 5;
  const std::vector<std::string> labels{"x[0]", "x[1]", "y"};
  struct Case {
    Eigen::Vector3d x;
    std::string entries;  // empty: no warning
  };
  // 0.2 - 1e-13 lies below the lower bound yet passes the box test's allowance, so it gives no
  // warning; NaN fails every comparison, so it is described by its interval.
  const std::vector<Case> cases{
      {{0.2, 1, -5}, ""},              // on the bounds
      {{0.2 - 1e-13, 1, 5}, ""},       // within the box test's round-off allowance
      {{0.062, 0.5, 0}, "x[0] = 0.062 is below its lower bound 0.2"},
      {{0.5, 1.5, 7}, "x[1] = 1.5 is above its upper bound 1, y = 7 is above its upper bound 5"},
      {{std::numeric_limits<double>::quiet_NaN(), 0, 0}, "x[0] = nan is outside [0.2:1]"},
  };
  for (const Case& c : cases) {
    const auto warning = start_design_box_warning(xlimits, labels, c.x);
    if (c.entries.empty()) {
      // The message is streamed only when the check fails, and then warning holds text, so the
      // dereference is defined.
      EXPECT_FALSE(warning) << *warning;
      continue;
    }
    ASSERT_TRUE(warning) << c.entries;
    EXPECT_EQ(*warning, "WARNING: The start design lies outside the design-variable bounds: " + c.entries +
                            ". It is analysed as the baseline, but a design outside the bounds is judged infeasible "
                            "and never returned as the optimum.");
  }
}

}  // namespace
}  // namespace tarnwick::ego
