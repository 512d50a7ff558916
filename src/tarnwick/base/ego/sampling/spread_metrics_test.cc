// The spread report's distances and its percentile.

#include "tarnwick/base/ego/sampling/spread_metrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::ego {
namespace {

TEST(SpreadMetrics, FractionsOfTheBoxDiagonal) {
  // Box (0, 2) x (10, 20); the set is two opposite corners.
  const Eigen::VectorXd lower = (Eigen::VectorXd(2) << 0, 10).finished();
  const Eigen::VectorXd ranges = (Eigen::VectorXd(2) << 2, 10).finished();
  const Eigen::MatrixXd corners = (Eigen::MatrixXd(2, 2) << 0, 10, 2, 20).finished();
  // Cloud: the centre (half the diagonal from both) and a corner (on the set).
  const Eigen::MatrixXd cloud = (Eigen::MatrixXd(2, 2) << 1, 15, 0, 10).finished();
  const SpreadMetrics metrics = spread_metrics(corners, cloud, lower, ranges);
  // The corners map to (0, 0) and (1, 1), which are sqrt(2) apart: the diagonal itself.
  EXPECT_DOUBLE_EQ(metrics.d_min, 1.0);
  EXPECT_DOUBLE_EQ(metrics.hmax, 0.5);
  // The sorted fill distances are 0 and 0.5; position 0.95 gives 0.5 - 0.5 * 0.05.
  EXPECT_DOUBLE_EQ(metrics.h95, 0.95 * 0.5);
}

TEST(SpreadMetrics, OneDesignHasNoSmallestDistance) {
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(1), ranges = Eigen::VectorXd::Ones(1);
  const SpreadMetrics metrics = spread_metrics(Eigen::MatrixXd::Constant(1, 1, 0.25),
                                               (Eigen::MatrixXd(2, 1) << 0, 1).finished(), lower, ranges);
  EXPECT_TRUE(std::isnan(metrics.d_min));
  // The cloud points 0 and 1 lie 0.25 and 0.75 from the design, so h95 is 0.25 + 0.5 * 0.95 =
  // 0.725.
  EXPECT_DOUBLE_EQ(metrics.hmax, 0.75);
  EXPECT_EQ(spread_line(metrics), "Conditional-LHS normalized spread: d_min=nan, h95=0.725, hmax=0.75; 1.0 is the "
                                  "normalized design-box diagonal.");
}

TEST(SpreadMetrics, PercentileInterpolatesBetweenRanks) {
  // Sorted 1, 2, 3, 4 with t = 0.85 is taken from the upper end: 4 - 1 * 0.15.
  EXPECT_DOUBLE_EQ(percentile({3, 1, 2, 4}, 95.0), 3.85);  // p = 2.85 between 3 and 4
  EXPECT_DOUBLE_EQ(percentile({5}, 95.0), 5.0);
  // Twenty-one values give position 0.95 * 20, which lands on the twentieth value.
  EXPECT_DOUBLE_EQ(percentile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 95.0),
                   20.0);  // p = 19 exactly
}

TEST(SpreadMetrics, ReferenceCountAndLines) {
  EXPECT_EQ(reference_count(2), 100);
  // 5 * 20 = 100 still meets the floor; 21 is the first count above it.
  EXPECT_EQ(reference_count(20), 100);
  EXPECT_EQ(reference_count(21), 105);
  EXPECT_EQ(reference_cloud_line(150),
            "Generating 150-point conditional-LHS reference cloud for normalized spread metrics...");
  // Six significant digits give 0.333333, and 1e-5 is written in exponent form.
  EXPECT_EQ(spread_line({1.0 / 3.0, 1e-5, 0.5}),
            "Conditional-LHS normalized spread: d_min=0.333333, h95=1e-05, hmax=0.5; 1.0 is the normalized "
            "design-box diagonal.");
}

}  // namespace
}  // namespace tarnwick::ego
