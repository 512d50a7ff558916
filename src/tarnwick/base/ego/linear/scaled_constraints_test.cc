/*
 * Tests driver_scaled_linear_constraints on hand-built problem models with the linear constraints
 * "a" and "b". It covers a hand-checked single row, the grouping and order of rows for several
 * bound layouts, and the identity that scaled margins equal physical margins times the scaler for
 * an arbitrary design. It also checks the empty result without an affine model and the ValueError
 * when the scalers do not cover every row.
 */
#include "tarnwick/base/ego/linear/scaled_constraints.h"

#include <gtest/gtest.h>

#include "support/fake_problem.h"
#include "support/hand_built_model.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using testing::constraint_meta;
using testing::design_entry;
using testing::hand_built_model;

constexpr double inf = std::numeric_limits<double>::infinity();

// Linear constraints "a" (sizes[0] rows) and "b" (sizes[1] rows) over the
// active coordinates of x, with the given driver scaling.
ProblemModel model_with(Eigen::Index n, const std::vector<Eigen::Index>& sizes) {
  // The bounds under test come from the affine model, not from this metadata. sizes sets each
  // constraint's row count, so {m, 0} puts every row under "a".
  return hand_built_model({design_entry("x", {n}, std::vector<double>(n, 0.0))},
                          {constraint_meta("a", MetaField::of(0.0), MetaField::of(1.0), true),
                           constraint_meta("b", MetaField::of(0.0), MetaField::of(1.0), true)},
                          sizes);
}

AffineModel affine_of(Eigen::MatrixXd matrix, Eigen::VectorXd offset, Eigen::VectorXd lower, Eigen::VectorXd upper) {
  return AffineModel{std::move(matrix), std::move(offset), std::move(lower), std::move(upper)};
}

TEST(ScaledLinearConstraints, WorkedExample) {
  // One coordinate and one row in "a", so the single scaler of "a" covers the row.
  ProblemModel model = model_with(1, {1, 0});
  model.x_scaler << 2.0;
  model.x_adder << 1.0;
  model.constraint_scalers[0] << 5.0;
  const auto groups = driver_scaled_linear_constraints(
      model, affine_of(Eigen::MatrixXd::Constant(1, 1, 3.0), Eigen::VectorXd::Constant(1, 4.0),
                       Eigen::VectorXd::Constant(1, -inf), Eigen::VectorXd::Constant(1, 10.0)));
  ASSERT_EQ(groups.size(), 1u);
  // Bounds -inf and 10 are not close, so only the inequality group exists.
  EXPECT_FALSE(groups[0].equality);
  EXPECT_EQ(groups[0].matrix(0, 0), 7.5);          // 5 * 3 / 2
  EXPECT_EQ(groups[0].upper(0), 45.0);             // 5 * (10 - (4 - 3 * 1))
  EXPECT_EQ(groups[0].lower(0), -inf);
}

// Row k's physical bounds; the expected group of each row.
struct RowCase {
  double lower, upper;
  bool equality;
};

TEST(ScaledLinearConstraints, GroupsRowsByTheirPhysicalBoundsEqualitiesFirst) {
  // The first layout has no equalities and the second only equalities. The third interleaves them,
  // including a relative gap of 1e-6 and the near-zero pair 0 and 1e-9, both counted as close.
  const std::vector<std::vector<RowCase>> layouts{
      {{-inf, 1.0, false}, {0.0, inf, false}},
      {{1.0, 1.0, true}, {2.0, 2.0, true}},
      {{-inf, 1.0, false}, {1.0, 1.000001, true}, {-inf, inf, false}, {0.0, 1e-9, true}},
  };
  for (const auto& rows : layouts) {
    const auto m = static_cast<Eigen::Index>(rows.size());
    ProblemModel model = model_with(2, {m, 0});
    model.x_scaler << 2.0, -0.5;
    model.x_adder << 1.0, 3.0;
    // Spreading scalers from 1 to 4 gives each row a distinct s, so a row paired with the wrong
    // scaler is caught.
    model.constraint_scalers[0] = Eigen::VectorXd::LinSpaced(m, 1.0, 4.0);
    AffineModel affine = affine_of(Eigen::MatrixXd::Random(m, 2), Eigen::VectorXd::Random(m), Eigen::VectorXd(m),
                                   Eigen::VectorXd(m));
    for (Eigen::Index i = 0; i < m; ++i) {
      affine.lower(i) = rows[i].lower;
      affine.upper(i) = rows[i].upper;
    }

    const auto groups = driver_scaled_linear_constraints(model, affine);
    // The groups, taken in order, must list the equality rows, then the
    // inequality rows, each in row order.
    std::vector<Eigen::Index> expected_order;
    for (bool equality : {true, false})
      for (Eigen::Index i = 0; i < m; ++i)
        if (rows[i].equality == equality) expected_order.push_back(i);
    std::size_t next = 0;
    // Starting at true lets an equality group come first; any equality group after an inequality
    // group fails.
    bool previous_was_equality = true;
    for (const auto& group : groups) {
      EXPECT_TRUE(previous_was_equality || !group.equality) << "equality group after inequality group";
      previous_was_equality = group.equality;
      for (Eigen::Index r = 0; r < group.matrix.rows(); ++r, ++next) {
        // next walks expected_order across all groups. A misplaced row shows as a mismatch, and an
        // extra row makes at() throw.
        const Eigen::Index i = expected_order.at(next);
        EXPECT_EQ(group.equality, rows[i].equality) << "row " << i;
        const double s = model.constraint_scalers[0](i);
        const Eigen::RowVector2d expected_row = s * affine.matrix.row(i).cwiseQuotient(model.x_scaler.transpose());
        EXPECT_TRUE(group.matrix.row(r).isApprox(expected_row)) << "row " << i;
        // an open side stays open, with its sign
        EXPECT_EQ(std::isinf(group.lower(r)), std::isinf(rows[i].lower));
        EXPECT_EQ(std::isinf(group.upper(r)), std::isinf(rows[i].upper));
        // A -inf lower bound must stay negative, which relies on s being positive.
        if (std::isinf(rows[i].lower)) {
          EXPECT_LT(group.lower(r), 0.0);
        }
        if (std::isinf(rows[i].upper)) {
          EXPECT_GT(group.upper(r), 0.0);
        }
      }
    }
    EXPECT_EQ(next, expected_order.size());
  }
}

// For the scaled design z of any x: matrix * z - lower = s * (c(x) - l), the
// same for upper, so the scaled rows bound exactly the physical constraints.
TEST(ScaledLinearConstraints, ScaledRowsMeasureThePhysicalMarginsTimesTheScaler) {
  // Mixed-sign x_scaler, with two rows in "a" and one in "b", so scalers from both constraints are
  // joined.
  ProblemModel model = model_with(3, {2, 1});
  model.x_scaler << 0.05, -2.0, 4.0;
  model.x_adder << 10.0, 0.0, -1.5;
  model.constraint_scalers[0] << 3.0, 0.5;
  model.constraint_scalers[1] << 7.0;
  Eigen::MatrixXd matrix(3, 3);
  matrix << 1, -2, 0.5, 0, 3, 1, 2, 2, -1;
  // Row 0 is the inequality [-1, 5]; rows 1 and 2 are equalities at 0 and 2.
  const AffineModel affine = affine_of(matrix, Eigen::Vector3d(4, -1, 0.25), Eigen::Vector3d(-1, 0, 2),
                                       Eigen::Vector3d(5, 0, 2));
  const auto groups = driver_scaled_linear_constraints(model, affine);
  ASSERT_EQ(groups.size(), 2u);  // rows 1 and 2 are equalities, row 0 is not
  const Eigen::Vector3d s(3.0, 0.5, 7.0);

  const Eigen::Vector3d x(0.3, -1.1, 2.0);
  const Eigen::Vector3d z = model.x_scaler.cwiseProduct(x + model.x_adder);
  const Eigen::Vector3d c = affine.matrix * x + affine.offset;
  // Equalities come first, so row 1 is group 0 row 0, row 2 is group 0 row 1, and row 0 is group 1
  // row 0.
  const std::vector<std::pair<std::size_t, Eigen::Index>> where{{1, 0}, {0, 0}, {0, 1}};  // row -> (group, row)
  for (Eigen::Index i = 0; i < 3; ++i) {
    const auto& group = groups[where[i].first];
    const Eigen::Index r = where[i].second;
    const double scaled = group.matrix.row(r).dot(z);
    // Matching both margins checks the scaled matrix and both scaled bounds together.
    EXPECT_NEAR(scaled - group.lower(r), s(i) * (c(i) - affine.lower(i)), 1e-9) << "row " << i;
    EXPECT_NEAR(scaled - group.upper(r), s(i) * (c(i) - affine.upper(i)), 1e-9) << "row " << i;
  }
}

TEST(ScaledLinearConstraints, NoAffineModelGivesNoConstraints) {
  EXPECT_TRUE(driver_scaled_linear_constraints(model_with(2, {1, 1}), std::nullopt).empty());
}

// Three affine rows against sizes {1, 1} give only two scalers, so the joined count mismatches.
TEST(ScaledLinearConstraints, ScalersMustCoverEveryRow) {
  const AffineModel affine = affine_of(Eigen::MatrixXd::Ones(3, 2), Eigen::VectorXd::Zero(3),
                                       Eigen::VectorXd::Zero(3), Eigen::VectorXd::Ones(3));
  EXPECT_THROW(driver_scaled_linear_constraints(model_with(2, {1, 1}), affine), ValueError);
}

}  // namespace
}  // namespace tarnwick::ego
