#include "tarnwick/base/ego/report/final_report.h"

#include <gtest/gtest.h>

namespace tarnwick::ego {
namespace {

TEST(FinalReport, EveryMessageInOrder) {
  Evaluation evaluation;
  evaluation.objective = 2.0;
  evaluation.constraint_values = {{"lift", Eigen::VectorXd::Constant(1, 0.5)}, {"g", Eigen::Vector2d(1.0, 2.0)}};
  const std::vector<std::string> expected{
      std::string(72, '='), "EGO optimization finished", "Optimized design variables:",
      "  w[0] = 0.3",       "  w[2] = 1e-05",            "Objective f = 2",
      "Constraints:",       "  lift = [0.5]",            "  g = [1. 2.]",
      std::string(72, '='),
  };
  EXPECT_EQ(final_result_lines({"w[0]", "w[2]"}, "f", Eigen::Vector2d(0.1 + 0.2, 1e-5), evaluation), expected);
}

TEST(FinalReport, WithoutConstraintsTheRuleFollows) {
  Evaluation evaluation;
  evaluation.objective = -1.5;
  const auto lines = final_result_lines({"x"}, "f", Eigen::VectorXd::Constant(1, 1.0), evaluation);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "Objective f = -1.5");
  EXPECT_EQ(lines[5], "Constraints:");
  EXPECT_EQ(lines[6], std::string(72, '='));
}

}  // namespace
}  // namespace tarnwick::ego
