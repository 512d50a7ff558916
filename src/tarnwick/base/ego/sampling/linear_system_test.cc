// The linear constraints in normalized coordinates.

#include "tarnwick/base/ego/sampling/linear_system.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace tarnwick::ego {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The column count comes from the first row, so the list must not be empty and every row must be
// as long as the first.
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

// Fields go in the order matrix, offset, lower, upper, with one vector entry per row.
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
  // Every case uses the row x0 + x1, which normalizes to (2, 10) with shift 2. Each bound is a
  // side minus 2, and a lower side is negated: lower 1 gives -(2, 10) . z <= 1.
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
    // The cases expect bounds 4 and 4 + 3e-5 to become one equality at 4, while 4 + 6e-5 gives two
    // sides; equality_rows draws that line.
    const auto system =
        normalized_linear_system(affine(rows({{1, 1}}), vec({0}), vec({c.lower}), vec({c.upper})), kLower, kRanges);
    ASSERT_EQ(system.inequality_matrix.has_value(), c.a_ub.has_value());
    ASSERT_EQ(system.inequality_bounds.has_value(), c.b_ub.has_value());
    ASSERT_EQ(system.equality_matrix.has_value(), c.a_eq.has_value());
    ASSERT_EQ(system.equality_bounds.has_value(), c.b_eq.has_value());
    if (c.a_ub) {
      EXPECT_EQ(*system.inequality_matrix, *c.a_ub);
      // A relative tolerance is used because 4 + 6e-5 - 2 rounds differently from 2 + 6e-5.
      EXPECT_TRUE(system.inequality_bounds->isApprox(*c.b_ub, 1e-15));
    }
    if (c.a_eq) {
      EXPECT_EQ(*system.equality_matrix, *c.a_eq);
      // Exact comparison holds because a single equality row has singular ratio 1 and no
      // inequality rows exist here, so nothing is rewritten.
      EXPECT_EQ(*system.equality_bounds, *c.b_eq);
    }
  }
}

TEST(NormalizedLinearSystem, UpperSidesFirstThenLowerSidesThenEqualities) {
  // Rows: r0 in [1, 5], r1 in [-2, 3] with offset 1, r2 == 7.
  const auto system = normalized_linear_system(
      affine(rows({{1, 0}, {0, 1}, {1, 1}}), vec({0, 1, 0}), vec({1, -2, 7}), vec({5, 3, 7})), kLower, kRanges);
  ASSERT_TRUE(system.inequality_matrix && system.equality_matrix);
  // Upper sides of r0 and r1 come first, then their negated lower sides. r0 has shift 2 because x0
  // starts at 2, and r1 has shift 1 from its offset, giving bounds 3, 2, 1 and 3.
  EXPECT_EQ(*system.inequality_matrix, rows({{2, 0}, {0, 10}, {-2, 0}, {0, -10}}));
  EXPECT_EQ(*system.inequality_bounds, vec({5 - 2, 3 - 1, 2 - 1, 1 + 2}));
  // r2 == 7 is exact, so it is the only equality, held at 7 minus its shift 2.
  EXPECT_EQ(*system.equality_matrix, rows({{2, 10}}));
  EXPECT_EQ(*system.equality_bounds, vec({7 - 2}));
}

TEST(NormalizedLinearSystem, NoAffineModelNoRows) {
  const auto system = normalized_linear_system(std::nullopt, kLower, kRanges);
  EXPECT_FALSE(system.inequality_matrix || system.inequality_bounds || system.equality_matrix ||
               system.equality_bounds);
}

// A system on normalized coordinates, rows given directly.
NormalizedLinearSystem system_of(std::optional<Eigen::MatrixXd> equalities, std::optional<Eigen::VectorXd> targets,
                                 std::optional<Eigen::MatrixXd> inequalities = std::nullopt,
                                 std::optional<Eigen::VectorXd> bounds = std::nullopt) {
  // Equalities come first in the arguments although the struct lists inequalities first.
  return NormalizedLinearSystem{std::move(inequalities), std::move(bounds), std::move(equalities), std::move(targets)};
}

void expect_same_system(const NormalizedLinearSystem& actual, const NormalizedLinearSystem& expected) {
  // Comparing optionals checks presence and then every entry exactly, so an unchanged system must
  // match bit for bit.
  EXPECT_EQ(actual.equality_matrix, expected.equality_matrix);
  EXPECT_EQ(actual.equality_bounds, expected.equality_bounds);
  EXPECT_EQ(actual.inequality_matrix, expected.inequality_matrix);
  EXPECT_EQ(actual.inequality_bounds, expected.inequality_bounds);
}

TEST(OrthonormalEqualityRows, OnlyNearlyDependentRowsAreRewritten) {
  struct Case {
    const char* what;
    NormalizedLinearSystem system;
    bool rewritten;
  };
  // The equality ratio is tan(θ/2): (1, 1) against (1, 1.1) gives about 2.4e-2, above 1e-2, while
  // (1, 1.01) gives about 2.5e-3, inside the band. A band row (1, 1.01) has orthogonal ratio sin
  // θ, about 5e-3.
  const std::vector<Case> cases{
      {"one equality and a band", system_of(rows({{1, 2, 0}}), vec({1}), rows({{1, -1, 1}, {-1, 1, -1}}), vec({1, 0})),
       false},
      {"two equalities far from parallel", system_of(rows({{1, 0, 1}, {0, 1, 1}}), vec({1, 0.5})), false},
      {"equalities 5e-2 apart", system_of(rows({{1, 1, 0}, {1, 1.1, 0}}), vec({1, 1})), false},
      {"equalities 5e-3 apart", system_of(rows({{1, 1, 0}, {1, 1.01, 0}}), vec({1, 1})), true},
      {"a band 5e-3 from the equality", system_of(rows({{1, 1, 0}}), vec({1}), rows({{1, 1.01, 0}}), vec({1})), true},
      {"a row written twice", system_of(rows({{1, 1, 0}, {2, 2, 0}}), vec({1, 2}), rows({{1, 1e-7, 0}}), vec({3})),
       false},
      {"rows parallel to round-off", system_of(rows({{1, 1, 0}, {1, 1 + 1e-14, 0}}), vec({1, 1})), false},
      {"inequalities along the equality",
       system_of(rows({{1, 1, 0}}), vec({1}), rows({{2, 2, 0}, {-1, -1, 0}, {0, 0, 1}}), vec({3, -0.5, 1})), false},
      {"nearly parallel inequalities without equalities",
       system_of(std::nullopt, std::nullopt, rows({{1, 1, 0}, {1, 1 + 1e-7, 0}}), vec({1, 1})), false},
      {"a zero equality row beside another", system_of(rows({{0, 0, 0}, {1, 0, 0}}), vec({0, 0.5})), false},
      {"more equality rows than coordinates", system_of(rows({{1, 0}, {0, 1}, {1, 1 + 1e-7}}), vec({0, 0, 0})),
       false},
  };
  // Rows written twice or parallel to 1e-14 return early, before any inequality is measured. Rows
  // along the equality are zeroed only inside the function. With no equalities, or more nonzero
  // rows than coordinates, nothing is measured.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NormalizedLinearSystem result = orthonormal_equality_rows(c.system);
    if (c.rewritten) {
      // This only checks that some equality row changed; the values are checked by the tests
      // below.
      EXPECT_NE(result.equality_matrix, c.system.equality_matrix);
    } else {
      expect_same_system(result, c.system);
    }
  }
}

// Six coordinates: equality rows e0 and e2 parallel to 1e-7 with a zero
// equality row between them, and the inequality rows e0 + 1e-7 d (a band),
// -3 e0 (along the equalities) and z2 <= 0.9, all met at z_star.
struct NearlyParallel {
  Eigen::VectorXd z_star = vec({0.4, 0.5, 0.6, 0.5, 0.4, 0.5});
  Eigen::RowVectorXd e0 = vec({1, 2, -1, 0.5, 1.5, -0.7}).transpose();
  Eigen::MatrixXd equalities, inequalities;
  Eigen::VectorXd targets, bounds;

  NearlyParallel() {
    equalities.resize(3, 6);
    // The zero middle row is not among the measured rows, so after a rewrite it stays as written.
    equalities << e0, Eigen::RowVectorXd::Zero(6), e0 + 1e-7 * vec({0.3, -0.2, 0.5, 0.1, -0.4, 0.2}).transpose();
    inequalities.resize(3, 6);
    inequalities << e0 + 1e-7 * vec({-0.1, 0.4, 0.2, -0.3, 0.1, 0.25}).transpose(), -3 * e0,
        Eigen::RowVectorXd::Unit(6, 2);
    // Targets and bounds come from z_star, so the system is feasible there. The bounds add slack
    // 1e-6, 0 and 0.3, which holds the -3 e0 row tight.
    targets = equalities * z_star;
    bounds = inequalities * z_star + vec({1e-6, 0, 0.3});
  }
  // Each row in units of its own: scaled by row_units.
  NormalizedLinearSystem system(const Eigen::VectorXd& equality_units = Eigen::VectorXd::Ones(3),
                                const Eigen::VectorXd& inequality_units = Eigen::VectorXd::Ones(3)) const {
    // Scaling a row and its right side by the same positive factor leaves the set of designs
    // unchanged, and that is what the units test varies.
    return system_of(equality_units.asDiagonal() * equalities, equality_units.cwiseProduct(targets),
                     inequality_units.asDiagonal() * inequalities, inequality_units.cwiseProduct(bounds));
  }
};

TEST(OrthonormalEqualityRows, NearlyParallelRowsBecomeOrthonormalAndMeetTheSameDesigns) {
  const NearlyParallel p;
  const NormalizedLinearSystem rewritten = orthonormal_equality_rows(p.system());
  ASSERT_TRUE(rewritten.equality_matrix && rewritten.inequality_matrix);
  const Eigen::MatrixXd& eq = *rewritten.equality_matrix;
  EXPECT_EQ(eq.row(1), Eigen::RowVectorXd::Zero(6));  // the zero row stays, with its target
  EXPECT_EQ((*rewritten.equality_bounds)(1), p.targets(1));
  // The rewritten nonzero rows sit in places 0 and 2, so they are gathered as the columns of Q.
  Eigen::MatrixXd q(6, 2);
  q << eq.row(0).transpose(), eq.row(2).transpose();
  EXPECT_TRUE((q.transpose() * q).isApprox(Eigen::Matrix2d::Identity(), 1e-14));
  EXPECT_EQ(rewritten.inequality_matrix->row(1), Eigen::RowVectorXd::Zero(6));  // -3 e0 keeps its bound only
  // Only part of the 1e-7 perturbation survives projecting the band row, so its norm is of order
  // 1e-7.
  EXPECT_NEAR(rewritten.inequality_matrix->row(0).norm(), 1e-7 * 0.4, 1e-7 * 0.3);

  // Designs on the rewritten equalities meet the rows as written to round-off,
  // and every inequality row takes the value it had.
  const Eigen::Vector2d t((*rewritten.equality_bounds)(0), (*rewritten.equality_bounds)(2));
  // A constant seed, so the same 20 points are drawn from run to run.
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 20; ++k) {
    const Eigen::VectorXd w = Eigen::VectorXd::NullaryExpr(6, [&] { return unit(random); });
    // This is q t plus the part of w orthogonal to q. Since Q^T z = t, z lies on the rewritten
    // equalities while w spreads it over the rest of the space.
    const Eigen::VectorXd z = q * t + w - q * (q.transpose() * w);
    // The original nearly parallel rows are still met to 1e-14, so the rewrite has not moved the
    // equality set.
    EXPECT_LT((p.equalities * z - p.targets).cwiseAbs().maxCoeff(), 1e-14);
    // Each inequality's slack must match before and after the rewrite, the identity the shifted
    // bounds rely on.
    EXPECT_LT(((p.inequalities * z - p.bounds) - (*rewritten.inequality_matrix * z - *rewritten.inequality_bounds))
                  .cwiseAbs()
                  .maxCoeff(),
              1e-14);
  }
}

TEST(OrthonormalEqualityRows, TheRowsUnitsDoNotChangeTheRewrittenRows) {
  const NearlyParallel p;
  const NormalizedLinearSystem reference = orthonormal_equality_rows(p.system());
  const std::vector<std::pair<Eigen::VectorXd, Eigen::VectorXd>> units{
      {vec({1e-2, 1, 1}), vec({1, 1, 1})},
      {vec({1, 7, 1e6}), vec({3e-4, 1e3, 1})},
      {vec({1e3, 1, 1e-2}), vec({1, 1, 1})}};
  for (const auto& [equality_units, inequality_units] : units) {
    SCOPED_TRACE(::testing::Message() << equality_units.transpose() << " / " << inequality_units.transpose());
    const NormalizedLinearSystem other = orthonormal_equality_rows(p.system(equality_units, inequality_units));
    // The orthonormal rows and their targets, up to the rounding that rows
    // parallel to 1e-7 magnify; inequality rows scale with their units.
    EXPECT_TRUE(other.equality_matrix->row(0).isApprox(reference.equality_matrix->row(0), 1e-12));
    // Row 2 follows the 1e-7 difference, where rounding grows by roughly the inverse of 1e-7,
    // hence the looser 1e-8.
    EXPECT_LT((other.equality_matrix->row(2) - reference.equality_matrix->row(2)).cwiseAbs().maxCoeff(), 1e-8);
    EXPECT_NEAR((*other.equality_bounds)(2), (*reference.equality_bounds)(2), 1e-8);
    // Projecting an inequality row is linear in the row, so dividing by its unit must recover the
    // reference row.
    const Eigen::MatrixXd unscaled = inequality_units.cwiseInverse().asDiagonal() * *other.inequality_matrix;
    EXPECT_LT((unscaled - *reference.inequality_matrix).cwiseAbs().maxCoeff(), 1e-8);
    EXPECT_LT((inequality_units.cwiseInverse().cwiseProduct(*other.inequality_bounds) - *reference.inequality_bounds)
                  .cwiseAbs()
                  .maxCoeff(),
              1e-8);
  }
}

}  // namespace
}  // namespace tarnwick::ego
