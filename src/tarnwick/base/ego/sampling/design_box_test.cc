// The design-box check and its round-off allowance.

#include "tarnwick/base/ego/sampling/design_box.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarnwick::ego {
namespace {

TEST(DesignBox, AllowsOnlyRoundOffBeyondABound) {
  // At 0 the allowance is 1e-12, since max(1, 0) = 1. Near 1e6 in column 1 it is about 1e-6, so
  // the cases probe each side of both.
  const Eigen::MatrixXd box = (Eigen::MatrixXd(2, 2) << 0, 1, -1e6, 1e6).finished();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { std::string what; double x0, x1; bool inside; };
  // For example, -2e-12 exceeds the 1e-12 allowance at 0, while 1e6 + 5e-7 stays within the
  // roughly 1e-6 allowance at that magnitude.
  const std::vector<Case> cases{
      {"every coordinate on a bound", 0, 1e6, true},
      {"the other corner", 1, -1e6, true},
      {"half the allowance below 0", -0.5e-12, 0, true},
      {"twice the allowance below 0", -2e-12, 0, false},
      {"5e-7 above 1e6 (allowance about 1e-6)", 0.5, 1e6 + 5e-7, true},
      {"2e-6 above 1e6", 0.5, 1e6 + 2e-6, false},
      {"a NaN coordinate", nan, 0, false},
      {"below in one coordinate and above in another", -1, 2e6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a two-entry design, so no broadcasting is involved.
    EXPECT_EQ(is_within_design_bounds(box, (Eigen::VectorXd(2) << c.x0, c.x1).finished()), c.inside);
  }
}

}  // namespace
}  // namespace tarnwick::ego
