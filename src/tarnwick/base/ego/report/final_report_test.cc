/*
 * Checks the closing report's exact lines: their order, the 12-digit precision of design,
 * objective and constraint values, and the layout when there are no constraints.
 */
#include "tarnwick/base/ego/report/final_report.h"

#include <gtest/gtest.h>

namespace tarnwick::ego {
namespace {

TEST(FinalReport, EveryMessageInOrder) {
  Evaluation evaluation;
  evaluation.objective = 2.0;
  // A one-entry array prints as "[0.5]", a two-entry one as "[1. 2.]".
  evaluation.constraint_values = {{"lift", Eigen::VectorXd::Constant(1, 0.5)}, {"g", Eigen::Vector2d(1.0, 2.0)}};
  const std::vector<std::string> expected{
      std::string(72, '='), "EGO optimization finished", "Optimized design variables:",
      "  w[0] = 0.3",       "  w[2] = 1e-05",            "Objective f = 2",
      "Constraints:",       "  lift = [0.5]",            "  g = [1. 2.]",
      std::string(72, '='),
  };
  // Two labels pair with two values, and 0.1 + 0.2 shows as 0.3 at 12 digits.
  EXPECT_EQ(final_result_lines({"w[0]", "w[2]"}, "f", Eigen::Vector2d(0.1 + 0.2, 1e-5), evaluation), expected);
}

TEST(FinalReport, DesignObjectiveAndConstraintsAtFullPrecision) {
  Evaluation evaluation;
  evaluation.objective = 2.0 / 3.0;
  evaluation.constraint_values = {{"g", Eigen::VectorXd::Constant(1, 1.0 / 7.0)}};
  const auto lines = final_result_lines({"x[0]", "x[1]"}, "f", Eigen::Vector2d(1.23456789012345, -1e-7 / 3.0),
                                        evaluation);
  // Three header lines, two design lines, the objective, "Constraints:", one constraint and the
  // rule make 9.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "  x[0] = 1.23456789012");
  EXPECT_EQ(lines[4], "  x[1] = -3.33333333333e-08");
  EXPECT_EQ(lines[5], "Objective f = 0.666666666667");
  EXPECT_EQ(lines[7], "  g = [0.142857142857]");
}

TEST(FinalReport, WithoutConstraintsTheRuleFollows) {
  Evaluation evaluation;
  evaluation.objective = -1.5;
  const auto lines = final_result_lines({"x"}, "f", Eigen::VectorXd::Constant(1, 1.0), evaluation);
  // Three header lines, one design line, the objective, "Constraints:" and the rule make 7.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "Objective f = -1.5");
  EXPECT_EQ(lines[5], "Constraints:");
  EXPECT_EQ(lines[6], std::string(72, '='));
}

}  // namespace
}  // namespace tarnwick::ego
