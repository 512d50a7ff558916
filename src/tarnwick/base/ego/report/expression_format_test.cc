/*
 * Table tests that pin the report formatters to exact text. They cover the sign rules of
 * format_signed_g, the asymmetric closeness rule, affine rows with dropped terms and truncation,
 * the four bounded forms, and bound pairs with infinities.
 */
#include "tarnwick/base/ego/report/expression_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::ego {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// The -nan case negates this quiet NaN, flipping its sign bit, and format_signed_g must still
// print it as "+nan".
const double nan = std::nan("");

TEST(SignedFormat, SignAlwaysWritten) {
  // 0.1 + 0.2 is not exactly 0.3 in binary, but 12 significant digits round it to 0.3; -2e14
  // checks the exponent form.
  const std::vector<std::pair<double, std::string>> cases{
      {0.5, "+0.5"}, {-2.0, "-2"}, {0.0, "+0"}, {-0.0, "-0"}, {inf, "+inf"}, {-inf, "-inf"},
      {nan, "+nan"}, {-nan, "+nan"}, {1e-5, "+1e-05"}, {-2e14, "-2e+14"}, {0.1 + 0.2, "+0.3"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_signed_g(value), text) << value;
}

TEST(Closeness, AllowanceGrowsWithTheSecondValueOnly) {
  // At b = 0 the allowance is exactly 1e-08, so 1e-08 is on it and 2e-08 beyond it.
  EXPECT_TRUE(is_close(1e-08, 0.0));
  EXPECT_FALSE(is_close(2e-08, 0.0));
  // Here |a - b| = 1e-6 against an allowance of about 1.001e-5.
  EXPECT_TRUE(is_close(1.0, 1.000001));
  EXPECT_FALSE(is_close(0.0, 1e-3));  // 1e-3 > 1e-08 + 1e-05 * 1e-3
  // NaN fails every comparison, so even NaN against NaN is not close.
  EXPECT_FALSE(is_close(nan, nan));
  EXPECT_FALSE(is_close(nan, 0.0));
}

TEST(AffineExpression, Table) {
  struct Case {
    std::vector<double> coefficients;
    std::vector<std::string> labels;
    double offset;
    std::string text;
  };
  // Row four keeps only 2e-08*c, since 1e-09 and 1e-08 fall within the 1e-08 allowance. An offset
  // of 1e-09 is dropped unless no term remains, and a -0.0 offset prints "-0".
  const std::vector<Case> cases{
      {{1, -2}, {"x", "y"}, 0.5, "1*x -2*y +0.5"},
      {{0, 3}, {"w[0]", "w[1]"}, 0, "3*w[1]"},
      {{-0.5, 1}, {"p", "q"}, -3, "-0.5*p +1*q -3"},
      {{1e-09, 1e-08, 2e-08}, {"a", "b", "c"}, 0, "2e-08*c"},
      {{1}, {"a"}, 1e-09, "1*a"},
      {{0}, {"a"}, 1e-09, "1e-09"},
      {{0, 0}, {"a", "b"}, 0, "0"},
      {{0, 0}, {"a", "b"}, -0.0, "-0"},
      {{0, 0}, {"a", "b"}, -4.25, "-4.25"},
      {{0.1 + 0.2, -2e14}, {"p", "q"}, 2, "0.3*p -2e+14*q +2"},
      {{0, 3}, {"a", "b"}, 0, "3*b"},            // the first printed term loses its "+", later ones keep theirs
      {{nan, inf}, {"a", "b"}, 0, "nan*a +inf*b"},  // not close to 0: they print
      {{1, 2, 3}, {"a", "b"}, 0, "1*a +2*b"},    // the shorter sequence ends the walk
  };
  for (const auto& c : cases) {
    // Eigen::Map views the std::vector's buffer; assigning it to a VectorXd copies the values.
    const Eigen::VectorXd row = Eigen::Map<const Eigen::VectorXd>(c.coefficients.data(), c.coefficients.size());
    EXPECT_EQ(format_affine_expression(row, c.offset, c.labels), c.text) << c.text;
  }
}

TEST(BoundedExpression, Table) {
  struct Case {
    std::string expression;
    double lower, upper;
    std::string text;
  };
  // The "5 <= g <= 1" case shows that inverted bounds print as given, with no check.
  const std::vector<Case> cases{
      {"2*x +1", 3, 3, "2*x +1 = 3"},
      {"g", 1, 1.000001, "g = 1"},
      {"g", 1e-12, 2e-12, "g = 1e-12"},
      {"g", 0, 10, "0 <= g <= 10"},
      {"g", 5, 1, "5 <= g <= 1"},
      {"g", 0, inf, "g >= 0"},
      {"g", -inf, 5.5, "g <= 5.5"},
      {"g", -inf, inf, "g <= inf"},
      {"g", nan, 2, "g <= 2"},
      {"g", 1, nan, "g >= 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bounded_expression(c.expression, c.lower, c.upper), c.text);
}

TEST(Bounds, Table) {
  EXPECT_EQ(format_bounds(0, 10), "[0:10]");
  EXPECT_EQ(format_bounds(-inf, 5.5), "[-inf:5.5]");
  EXPECT_EQ(format_bounds(1, inf), "[1:inf]");
  EXPECT_EQ(format_bounds(1e-05, 2e14), "[1e-05:2e+14]");
}

}  // namespace
}  // namespace tarnwick::ego
