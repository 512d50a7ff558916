// The optimizer's sampler: checks, attempts against known and excluded
// designs, the set-up from the equality reduction, and the spread report
// with its cached reference cloud.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_error.h"
#include "support/optimizer_world.h"
#include "tarnwick/base/ego/linear/equality_split.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::design_var_meta;
using testing::expect_error;
using testing::FakeProblem;
using testing::objective_meta;
using testing::SoloOptimizer;

// Infinite bound sides let a row of `rows_model` keep only one side; for example, lower `-kInf`
// with upper `2` reads as row ≤ 2.
constexpr double kInf = std::numeric_limits<double>::infinity();
// This is the first line a reporting call prints under default controls, before the spread line.
// With `n_doe = 30` the count in the same line reads 150, as the last test expects.
const std::string kCloudLine =
    "EGO:INFO Generating 100-point conditional-LHS reference cloud for normalized spread metrics...";

// x in (-1, 1) x (0, 10) x (2, 3); no constraints declared (tests set the affine model).
FakeProblem box_problem() {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(array({-1, 0, 2})), MetaField::of(array({1, 10, 3})))};
  p.objs = {objective_meta("f")};
  p.values = {{"x", array({0, 5, 2.5})}, {"f", array({0})}};
  return p;
}

// The member after the matrix is zero-filled, one entry per row. The tests give equal lower and
// upper for an equality and an infinite side for a one-sided row.
AffineModel rows_model(Eigen::MatrixXd matrix, Eigen::VectorXd lower, Eigen::VectorXd upper) {
  const Eigen::Index m = matrix.rows();
  return AffineModel{std::move(matrix), Eigen::VectorXd::Zero(m), std::move(lower), std::move(upper)};
}

// Returns the Eigen vector held by the testing `array` helper, so the bounds and units below read
// as short lists.
Eigen::VectorXd vec(std::initializer_list<double> values) { return array(values).values; }

// `rfind` from position 0 can only match at the start, so this is a prefix test; an empty prefix
// always matches.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Besides the count, the 1x1 exclusion matrix has the wrong width and "nonsense" is no criterion,
// so each error here proves the count is checked ahead of both.
TEST(ConstrainedSampling, CountIsCheckedBeforeAnythingElse) {
  SoloOptimizer solo(box_problem());
  for (long long count : {0LL, -3LL}) {
    expect_error<ValueError>(
        [&] { solo.optimizer->constrained_lhs_sampling(count, 0, Eigen::MatrixXd::Zero(1, 1), "nonsense"); },
        "Conditional LHS count must be positive.");
  }
  // Nothing reaches the console, so the spread report and its reference cloud are never started on
  // a rejected count.
  EXPECT_TRUE(solo.console.lines.empty());
}

TEST(ConstrainedSampling, WithoutLinearRowsTheLatentHypercubeFillsTheBox) {
  SoloOptimizer solo(box_problem());
  for (const std::string criterion : {"ese", "cm"}) {
    SCOPED_TRACE(criterion);
    // The trailing `false` turns the spread report off, so no cloud is built. The negative seed is
    // accepted and matches `unit_latin_hypercube` under the same seed.
    const Eigen::MatrixXd designs = solo.optimizer->constrained_lhs_sampling(7, -4, std::nullopt, criterion, false);
    const Eigen::MatrixXd latent = unit_latin_hypercube(7, 3, lhs_criterion(criterion), -4);
    const Eigen::RowVectorXd lower = vec({-1, 0, 2}).transpose(), ranges = vec({2, 10, 1}).transpose();
    // Each latent column scales by its box width and shifts by its lower bound. For example,
    // latent 0.3 in column 1 gives 0 + 0.3 * 10 = 3, and in column 0 gives -1 + 0.3 * 2 = -0.4.
    const Eigen::MatrixXd expected = (latent.array().rowwise() * ranges.array()).rowwise() + lower.array();
    EXPECT_TRUE(designs.isApprox(expected, 1e-14));
  }
}

TEST(ConstrainedSampling, LatentColumnsDriveTheIndependentCoordinates) {
  // x0 + x2 == 2.5 leaves x2 dependent: two latent columns for x0 and x1.
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  optimizer.linear.affine = rows_model((Eigen::MatrixXd(1, 3) << 1, 0, 1).finished(), vec({2.5}), vec({2.5}));
  optimizer.linear.dependent_indices = {2};
  optimizer.linear.independent_indices = IndexList{0, 1};
  const Eigen::MatrixXd designs = optimizer.constrained_lhs_sampling(6, 11, std::nullopt, "cm", false);
  const Eigen::MatrixXd latent = unit_latin_hypercube(6, 2, LhsCriterion::cm, 11);
  for (Eigen::Index i = 0; i < 6; ++i) {
    // x0 in [-0.5, 0.5] (x2 = 2.5 - x0 must stay in [2, 3]); x1 is free.
    EXPECT_NEAR(designs(i, 0), -0.5 + latent(i, 0), 1e-9);
    // `x1` takes no part in the equality, so its latent column maps over the full width 10 from
    // lower bound 0.
    EXPECT_NEAR(designs(i, 1), 10 * latent(i, 1), 1e-9);
    // `x2` is never drawn; it is solved from the equality, so every row sums to 2.5 up to
    // round-off.
    EXPECT_NEAR(designs(i, 0) + designs(i, 2), 2.5, 1e-12);
  }
  // With an empty independent list the set-up has no coordinate to drive, and it raises before any
  // drawing.
  optimizer.linear.independent_indices = IndexList{};
  expect_error<ValueError>([&] { optimizer.constrained_lhs_sampling(2, 0); },
                           "Linear equalities leave no independent coordinate for conditional LHS.");
}

TEST(ConstrainedSampling, ARepeatCostsTheAttemptAndTheNextSeedTakesOver) {
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  // These two reference sets differ only in seed. The calls below must reproduce `next` exactly,
  // as the header states for attempt k using seed + k.
  const Eigen::MatrixXd first = optimizer.constrained_lhs_sampling(5, 40, std::nullopt, "ese", false);
  const Eigen::MatrixXd next = optimizer.constrained_lhs_sampling(5, 41, std::nullopt, "ese", false);
  // Excluding the last design of seed 40's set abandons that attempt: seed 41 follows.
  EXPECT_EQ(optimizer.constrained_lhs_sampling(5, 40, first.row(4), "ese", false), next);
  // So does a known design, successful or failed.
  optimizer.samples.failed_x_data.push_back(first.row(2).transpose());
  EXPECT_EQ(optimizer.constrained_lhs_sampling(5, 40, std::nullopt, "ese", false), next);
  EXPECT_EQ(optimizer.samples.failed_x_data.size(), 1u) << "the histories are only read";
  // Each exclusion must match the 3 active coordinates. A 2-column matrix is rejected with the
  // width named in the message.
  expect_error<ValueError>([&] { optimizer.constrained_lhs_sampling(5, 40, Eigen::MatrixXd::Zero(1, 2)); },
                           "Each design in excluded_points must have 3 entries, one per active design coordinate; "
                           "got 2.");
}

// x0 + x2 = 2.5 and x1 = 5 leave one free direction, x0 in [-0.5, 0.5]. Its
// centred sets of 4 are the same four designs for every seed, so one known
// design among them blocks every seed; at random positions within the same
// cells the set avoids it.
TEST(ConstrainedSampling, OneFreeDirectionAtRandomCellPositionsAvoidsAKnownCentre) {
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  optimizer.linear.affine =
      rows_model((Eigen::MatrixXd(2, 3) << 1, 0, 1, 0, 1, 0).finished(), vec({2.5, 5}), vec({2.5, 5}));
  optimizer.linear.dependent_indices = {1, 2};
  optimizer.linear.independent_indices = IndexList{0};
  // Seed 0 gives the centred set. Its row 1 then becomes a known successful design, which blocks
  // the centred set of 4 for every seed.
  const Eigen::MatrixXd centred = optimizer.constrained_lhs_sampling(4, 0, std::nullopt, "cm", false);
  optimizer.samples.x_data.push_back(centred.row(1).transpose());
  // A negative seed and a large one are included, since the centred set of one free direction
  // ignores the seed.
  for (const long long seed : {0LL, 1LL, 1000LL, -7LL}) {
    SCOPED_TRACE(seed);
    expect_error<SampleUniquenessError>(
        [&] { optimizer.constrained_lhs_sampling(4, seed, std::nullopt, "cm", false); },
        "Unable to create a unique conditional LHS after 10 complete-design attempts.");
    // The same count and seed, placed at random positions within the cells, no longer lands on the
    // known centre and succeeds.
    const Eigen::MatrixXd moved =
        optimizer.constrained_lhs_sampling(4, seed, std::nullopt, "cm", false, CellPosition::random);
    const Eigen::MatrixXd latent = unit_latin_hypercube(4, 1, LhsCriterion::cm, seed);  // its cells
    for (Eigen::Index i = 0; i < 4; ++i) {
      // This maps `x0` in [-0.5, 0.5] to cell index 0..3 and compares it with the latent row's
      // cell. For example, `x0` = -0.1 gives (0.4) * 4 = 1.6, so cell 1.
      EXPECT_EQ(std::floor((moved(i, 0) + 0.5) * 4), std::floor(latent(i, 0) * 4)) << "row " << i;
      EXPECT_NEAR(moved(i, 1), 5.0, 1e-12);
      EXPECT_NEAR(moved(i, 0) + moved(i, 2), 2.5, 1e-12);
    }
  }
}

TEST(ConstrainedSampling, ASingleFeasibleDesignServesOneRequestOnly) {
  // x0 <= -1 and x1 <= 0 and x2 <= 2: the lower corner alone.
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  // Each coordinate is capped at its own lower bound, so the feasible set is the single point (-1,
  // 0, 2).
  optimizer.linear.affine =
      rows_model(Eigen::MatrixXd::Identity(3, 3), vec({-kInf, -kInf, -kInf}), vec({-1, 0, 2}));
  const std::string attempts = "Unable to create a unique conditional LHS after 10 complete-design attempts.";
  // Two designs from one point are a repeat in every attempt, so all 10 attempts fail.
  expect_error<SampleUniquenessError>([&] { optimizer.constrained_lhs_sampling(2, 0, std::nullopt, "ese", false); },
                                      attempts);
  const Eigen::MatrixXd corner = optimizer.constrained_lhs_sampling(1, 0, std::nullopt, "ese", false);
  EXPECT_TRUE(corner.isApprox(vec({-1, 0, 2}).transpose(), 1e-15));
  // Excluding the only feasible design leaves nothing, even for a single request.
  expect_error<SampleUniquenessError>([&] { optimizer.constrained_lhs_sampling(1, 0, corner, "ese", false); },
                                      attempts);
  // A known design blocks the corner just as an exclusion does.
  optimizer.samples.x_data.push_back(corner.row(0).transpose());
  expect_error<SampleUniquenessError>([&] { optimizer.constrained_lhs_sampling(1, 0, std::nullopt, "ese", false); },
                                      attempts);
}

TEST(ConstrainedSampling, WhetherTheLinearConstraintsLeaveASingleDesign) {
  // The box of box_problem: (-1, 1) x (0, 10) x (2, 3).
  const Eigen::MatrixXd xlimits = (Eigen::MatrixXd(3, 2) << -1, 1, 0, 10, 2, 3).finished();
  const Eigen::MatrixXd sum01 = (Eigen::MatrixXd(1, 3) << 1, 1, 0).finished();
  const Eigen::MatrixXd two_sums = (Eigen::MatrixXd(2, 3) << 1, 1, 0, 0, 1, 1).finished();
  const Eigen::MatrixXd corner_rows = (Eigen::MatrixXd(2, 3) << 1, 1, 0, 0, 0, 1).finished();
  struct Case {
    std::string name;
    std::optional<AffineModel> affine;
    bool single;
  };
  // Normalized by widths 2, 10 and 1, x0 + x1 == 11 forces x0 = 1 and x1 = 10, and x1 + x2 == 13
  // forces x2 = 3. For the 1e-8 sliver, x0 spans 1e-8 / 2 = 5e-9 and x1 spans 1e-9, both under
  // 1e-6, so it counts as single. The 1e-4 sliver gives 5e-5, so it does not. x0 + x1 ≥ 12 exceeds
  // the box maximum of 11, so the LP fails and the result is false.
  const std::vector<Case> cases{
      {"no linear constraint", std::nullopt, false},
      {"x0 + x1 == 11 leaves x2 free", rows_model(sum01, vec({11}), vec({11})), false},
      {"x0 + x1 == 11 and x1 + x2 == 13", rows_model(two_sums, vec({11, 13}), vec({11, 13})), true},
      {"x0 + x1 == 9.5 and x1 + x2 == 12 leave a segment", rows_model(two_sums, vec({9.5, 12}), vec({9.5, 12})),
       false},
      {"three inequalities pin the lower corner",
       rows_model(Eigen::MatrixXd::Identity(3, 3), vec({-kInf, -kInf, -kInf}), vec({-1, 0, 2})), true},
      {"no design at all", rows_model(sum01, vec({12}), vec({kInf})), false},
      // x0 + x1 >= 11 - d and x2 <= 2: a sliver of about d at the corner (1, 10, 2).
      {"a sliver 1e-8 wide, as a linearization leaves it", rows_model(corner_rows, vec({11 - 1e-8, -kInf}),
                                                                      vec({kInf, 2})), true},
      {"a sliver 1e-4 wide", rows_model(corner_rows, vec({11 - 1e-4, -kInf}), vec({kInf, 2})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leaves_single_design(xlimits, c.affine), c.single);
  }
}

TEST(ConstrainedSampling, ALinearProgramFailureEndsTheCall) {
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  // x0 + x1 ≥ 12 cannot hold in the box (the most it reaches is 11). The sampler runs no
  // feasibility check of its own first, so the first interval LP reports it.
  optimizer.linear.affine = rows_model((Eigen::MatrixXd(1, 3) << 1, 1, 0).finished(), vec({12}), vec({kInf}));
  expect_error<RuntimeError>([&] { optimizer.constrained_lhs_sampling(3, 0); },
                             "Conditional LHS interval LP failed for sample 1, coordinate 0: "
                             "minimum='primal infeasible', maximum='primal infeasible'.");
  // With the same infeasible model, a bad criterion raises `ValueError` instead of the LP error,
  // so the criterion is checked before any LP runs.
  expect_error<ValueError>([&] { optimizer.constrained_lhs_sampling(3, 0, std::nullopt, "lhs"); },
                           "LHS criterion must be 'ese' or 'cm', not 'lhs'.");
  EXPECT_TRUE(solo.console.lines.empty());
  // A call that fails leaves the reference cloud unset.
  EXPECT_FALSE(optimizer.conditional_lhs_reference_points);
}

// One problem written in other units: coordinate j in units column_units(j)
// (its bounds multiplied, its coefficients divided), row i in row_units(i),
// with boxes from 1e-2 to 1e12. The designs, divided by the box, are the
// same to round-off in any units, and each lies on the equalities and inside
// the bands.
TEST(ConstrainedSampling, TheSameProblemInOtherUnitsDrawsTheSameDesigns) {
  using Units = std::pair<Eigen::VectorXd, Eigen::VectorXd>;  // columns, rows
  // `units` lists the pairs of column and row scalings under which this problem is redrawn.
  struct Problem {
    std::string what;
    Eigen::MatrixXd xlimits, matrix;
    Eigen::VectorXd lower, upper;
    std::vector<Units> units;
  };
  // Each pair has three entries. `draw` takes only the first n or m of them, so these sets also
  // serve the two-coordinate problems.
  const std::vector<Units> unit_box_units{
      {vec({1e8, 1e8, 1e8}), vec({1, 1, 1})},
      {vec({1e12, 1e12, 1e12}), vec({1e12, 1, 1e12})},
      {vec({1e-2, 1e12, 3.7}), vec({1e6, 1e-3, 1})},
      {vec({1e9, 1e-2, 1e6}), vec({1, 1e9, 1e-2})},
  };
  const std::vector<Problem> problems{
      // x0 = x1 and a band 2e-3 wide around x0 + 2 x1 = 0.3: a segment of 6.7e-4 of the box
      {"band", (Eigen::MatrixXd(2, 2) << 0, 1, 0, 1).finished(), (Eigen::MatrixXd(2, 2) << 1, -1, 1, 2).finished(),
       vec({0, 0.299}), vec({0, 0.301}), unit_box_units},
      {"three", (Eigen::MatrixXd(3, 2) << 0, 1, 0, 1, 0, 1).finished(),
       (Eigen::MatrixXd(3, 3) << 1, 1, 1, 1, 0, -1, 0, 1, 0).finished(), vec({1.2, -kInf, 0.2}),
       vec({1.2, 0.1, kInf}), unit_box_units},
      // x1 moves the row 1e10 times less across its box than x0 does: x0 is
      // solved for, and x1 drawn over its whole box
      {"coefficients against ranges", (Eigen::MatrixXd(2, 2) << -1e9, 1e9, -0.01, 0.01).finished(),
       (Eigen::MatrixXd(1, 2) << 1e-4, -1e-3).finished(), vec({0}), vec({0}),
       {{vec({5e-10, 50}), vec({1})}, {vec({1e-3, 1e3}), vec({1e-3})}, {vec({1, 1e12}), vec({1})}}},
  };
  for (const Problem& p : problems) {
    SCOPED_TRACE(p.what);
    const Eigen::Index n = p.xlimits.rows(), m = p.matrix.rows();
    // With column scales C and row scales R, the box becomes C·limits and the matrix becomes
    // R·A·C⁻¹. Then (R A C⁻¹)(C x) = R A x, so the feasible set is the same problem in new units,
    // with the row bounds multiplied by R.
    auto draw = [&](const Eigen::VectorXd& column_units, const Eigen::VectorXd& row_units) {
      const Eigen::MatrixXd xlimits = column_units.head(n).asDiagonal() * p.xlimits;
      const Eigen::MatrixXd matrix =
          row_units.head(m).asDiagonal() * p.matrix * column_units.head(n).cwiseInverse().asDiagonal();
      LinearModel linear;
      // The equality reduction is rebuilt from the scaled rows and the box widths, so the split
      // into dependent and independent coordinates is also decided in the new units.
      adopt_affine_model(linear,
                         rows_model(matrix, row_units.head(m).cwiseProduct(p.lower),
                                    row_units.head(m).cwiseProduct(p.upper)),
                         xlimits.col(1) - xlimits.col(0));
      const Eigen::MatrixXd designs = conditional_lhs(sampler_setup(xlimits, linear), 6, 3, "ese", {});
      // Dividing by the box maps every coordinate to [0, 1], which makes draws in different units
      // comparable.
      return Eigen::MatrixXd((designs.rowwise() - xlimits.col(0).transpose()).array().rowwise() /
                             (xlimits.col(1) - xlimits.col(0)).transpose().array());
    };
    const Eigen::MatrixXd reference = draw(Eigen::VectorXd::Ones(n), Eigen::VectorXd::Ones(m));
    for (const auto& [column_units, row_units] : p.units) {
      SCOPED_TRACE(fmt::format("units {} and {}", fmt::join(column_units, ", "), fmt::join(row_units, ", ")));
      // An exception for one set of units becomes a test failure, and the remaining units still
      // run.
      try {
        EXPECT_LT((draw(column_units, row_units) - reference).cwiseAbs().maxCoeff(), 1e-9);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

TEST(ConstrainedSampling, TheFirstReportingCallBuildsTheCloudOnce) {
  SoloOptimizer solo(box_problem());
  EgoOptimizer& optimizer = *solo.optimizer;
  // With the report off, neither the cloud nor any console line is produced.
  optimizer.constrained_lhs_sampling(4, 3, std::nullopt, "ese", false);
  EXPECT_TRUE(solo.console.lines.empty());
  EXPECT_FALSE(optimizer.conditional_lhs_reference_points);

  optimizer.constrained_lhs_sampling(4, 3);
  ASSERT_EQ(solo.console.lines.size(), 2u);
  EXPECT_EQ(solo.console.lines[0], kCloudLine);
  EXPECT_TRUE(starts_with(solo.console.lines[1], "EGO:INFO Conditional-LHS normalized spread: d_min="));
  // Only the announcement line is flushed, so it appears before the cloud is drawn.
  EXPECT_EQ(solo.console.flushed, (std::vector<bool>{true, false}));
  ASSERT_TRUE(optimizer.conditional_lhs_reference_points);
  const Eigen::MatrixXd cloud = *optimizer.conditional_lhs_reference_points;
  // The cached cloud is exactly the 100-point "cm" set for seed 1000003, drawn with the report
  // off.
  EXPECT_EQ(cloud, optimizer.constrained_lhs_sampling(100, 1000003, std::nullopt, "cm", false));

  optimizer.constrained_lhs_sampling(1, 9, std::nullopt, "cm");
  ASSERT_EQ(solo.console.lines.size(), 3u);
  // A single design has no pair, so its minimum distance reports as NaN.
  EXPECT_TRUE(starts_with(solo.console.lines[2], "EGO:INFO Conditional-LHS normalized spread: d_min=nan, h95="));
  EXPECT_EQ(*optimizer.conditional_lhs_reference_points, cloud) << "kept, whatever the later calls";
}

TEST(ConstrainedSampling, TheCloudFollowsNDoeAndAFailedCloudIsNotCached) {
  Controls controls;
  // This `n_doe` of 30 is what makes the reference cloud 150 points.
  controls.n_doe = 30;
  SoloOptimizer solo(box_problem(), controls);
  EgoOptimizer& optimizer = *solo.optimizer;
  // Only the lower corner is feasible: one design can be drawn, a cloud cannot.
  optimizer.linear.affine =
      rows_model(Eigen::MatrixXd::Identity(3, 3), vec({-kInf, -kInf, -kInf}), vec({-1, 0, 2}));
  for (int call = 0; call < 2; ++call) {
    expect_error<RuntimeError>([&] { optimizer.constrained_lhs_sampling(1, call); },
                               "Unable to create a unique conditional LHS after 10 complete-design attempts.");
    EXPECT_FALSE(optimizer.conditional_lhs_reference_points);
  }
  const std::string line150 =
      "EGO:INFO Generating 150-point conditional-LHS reference cloud for normalized spread metrics...";
  // at the cell centres, then at random positions within the cells
  const std::string off_centres =
      "EGO:INFO Unable to draw the reference cloud free of known designs at the cell centres; drawing it at random "
      "positions within its cells.";
  // Each call prints the announcement, falls back to random cell positions, fails again and caches
  // nothing. A later call therefore tries from the start.
  EXPECT_EQ(solo.console.lines, (std::vector<std::string>{line150, off_centres, line150, off_centres}))
      << "every reporting call tries again";
  // Without the affine model the box alone is sampled, and the 150-point cloud succeeds and is
  // kept.
  optimizer.linear.affine.reset();
  optimizer.constrained_lhs_sampling(2, 0);
  EXPECT_EQ(optimizer.conditional_lhs_reference_points->rows(), 150);
}

}  // namespace
}  // namespace tarnwick::ego
