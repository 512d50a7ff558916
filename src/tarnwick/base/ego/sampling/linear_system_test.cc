// The linear constraints in normalized coordinates.

#include "tarnwick/base/ego/sampling/linear_system.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::ego {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> values) {
  Eigen::MatrixXd out(static_cast<Eigen::Index>(values.size()), static_cast<Eigen::Index>(values.begin()->size()));
  Eigen::Index i = 0;
  for (const auto& row : values) {
    Eigen::Index j = 0;
    for (double value : row) out(i, j++) = value;
    ++i;
  }
  return out;
}

Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double value : values) out(i++) = value;
  return out;
}

AffineModel affine(Eigen::MatrixXd matrix, Eigen::VectorXd offset, Eigen::VectorXd lower, Eigen::VectorXd upper) {
  return AffineModel{std::move(matrix), std::move(offset), std::move(lower), std::move(upper)};
}

// xlimits rows (2, 4) and (0, 10); one row c = x0 + x1.
const Eigen::VectorXd kLower = vec({2, 0});
const Eigen::VectorXd kRanges = vec({2, 10});

TEST(NormalizedLinearSystem, WorkedExample) {
  struct Case {
    const char* what;
    double lower, upper;
    std::optional<Eigen::MatrixXd> a_ub;
    std::optional<Eigen::VectorXd> b_ub;
    std::optional<Eigen::MatrixXd> a_eq;
    std::optional<Eigen::VectorXd> b_eq;
  };
  const std::vector<Case> cases{
      {"upper 5 only", -kInf, 5, rows({{2, 10}}), vec({3}), std::nullopt, std::nullopt},
      {"between 1 and 5", 1, 5, rows({{2, 10}, {-2, -10}}), vec({3, 1}), std::nullopt, std::nullopt},
      {"equals 4", 4, 4, std::nullopt, std::nullopt, rows({{2, 10}}), vec({2})},
      {"close bounds: an equality at the lower bound", 4, 4 + 3e-5, std::nullopt, std::nullopt, rows({{2, 10}}),
       vec({2})},
      {"bounds just apart: two sides", 4, 4 + 6e-5, rows({{2, 10}, {-2, -10}}), vec({2 + 6e-5, -2}), std::nullopt,
       std::nullopt},
      {"no finite side", -kInf, kInf, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a NaN side is no side", kNaN, 5, rows({{2, 10}}), vec({3}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto system =
        normalized_linear_system(affine(rows({{1, 1}}), vec({0}), vec({c.lower}), vec({c.upper})), kLower, kRanges);
    ASSERT_EQ(system.inequality_matrix.has_value(), c.a_ub.has_value());
    ASSERT_EQ(system.inequality_bounds.has_value(), c.b_ub.has_value());
    ASSERT_EQ(system.equality_matrix.has_value(), c.a_eq.has_value());
    ASSERT_EQ(system.equality_bounds.has_value(), c.b_eq.has_value());
    if (c.a_ub) {
      EXPECT_EQ(*system.inequality_matrix, *c.a_ub);
      EXPECT_TRUE(system.inequality_bounds->isApprox(*c.b_ub, 1e-15));
    }
    if (c.a_eq) {
      EXPECT_EQ(*system.equality_matrix, *c.a_eq);
      EXPECT_EQ(*system.equality_bounds, *c.b_eq);
    }
  }
}

TEST(NormalizedLinearSystem, UpperSidesFirstThenLowerSidesThenEqualities) {
  // Rows: r0 in [1, 5], r1 in [-2, 3] with offset 1, r2 == 7.
  const auto system = normalized_linear_system(
      affine(rows({{1, 0}, {0, 1}, {1, 1}}), vec({0, 1, 0}), vec({1, -2, 7}), vec({5, 3, 7})), kLower, kRanges);
  ASSERT_TRUE(system.inequality_matrix && system.equality_matrix);
  EXPECT_EQ(*system.inequality_matrix, rows({{2, 0}, {0, 10}, {-2, 0}, {0, -10}}));
  EXPECT_EQ(*system.inequality_bounds, vec({5 - 2, 3 - 1, 2 - 1, 1 + 2}));
  EXPECT_EQ(*system.equality_matrix, rows({{2, 10}}));
  EXPECT_EQ(*system.equality_bounds, vec({7 - 2}));
}

TEST(NormalizedLinearSystem, NoAffineModelNoRows) {
  const auto system = normalized_linear_system(std::nullopt, kLower, kRanges);
  EXPECT_FALSE(system.inequality_matrix || system.inequality_bounds || system.equality_matrix ||
               system.equality_bounds);
}

}  // namespace
}  // namespace tarnwick::ego
