// The conditional interval transform on Clp: placement within the
// conditional interval, the completion of dependent coordinates, the
// degenerate interval and the failures.

#include "tarnwick/base/ego/sampling/interval_transform.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/expect_error.h"
#include "tarnwick/base/ego/linear/equality_split.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"
#include "tarnwick/base/ego/sampling/linear_system.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A unit box of n coordinates with the given affine rows (physical = normalized).
SamplerSetup unit_setup(Eigen::Index n, std::optional<AffineModel> affine, IndexList independent = {}) {
  SamplerSetup setup;
  setup.xlimits.resize(n, 2);
  setup.xlimits.col(0).setZero();
  setup.xlimits.col(1).setOnes();
  setup.lower_design = setup.xlimits.col(0);
  setup.design_ranges = setup.xlimits.col(1);
  if (independent.empty())
    for (Eigen::Index j = 0; j < n; ++j) independent.push_back(j);
  setup.independent = std::move(independent);
  setup.affine = std::move(affine);
  return setup;
}

AffineModel rows_model(Eigen::MatrixXd matrix, Eigen::VectorXd lower, Eigen::VectorXd upper) {
  const Eigen::Index m = matrix.rows();
  return AffineModel{std::move(matrix), Eigen::VectorXd::Zero(m), std::move(lower), std::move(upper)};
}

Eigen::VectorXd transform(const SamplerSetup& setup, const Eigen::RowVectorXd& latent) {
  LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges),
                   setup.dimension());
  return transform_latent_row(lp, setup, latent, 1);
}

Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double value : values) out(i++) = value;
  return out;
}

TEST(IntervalTransform, WithoutRowsTheDesignIsTheLatentRow) {
  const SamplerSetup setup = unit_setup(3, std::nullopt);
  EXPECT_EQ(transform(setup, vec({0.1, 0.95, 0.0}).transpose()), vec({0.1, 0.95, 0.0}));
}

TEST(IntervalTransform, LaterCoordinatesSeeEarlierFixings) {
  // z0 + z1 <= 1: z0 in [0, 1] takes u0; z1 in [0, 1 - z0] takes u1 (1 - z0).
  const SamplerSetup setup =
      unit_setup(2, rows_model((Eigen::MatrixXd(1, 2) << 1, 1).finished(), vec({-kInf}), vec({1})));
  for (const auto& [u0, u1] : std::vector<std::pair<double, double>>{{0.3, 0.5}, {0.9, 0.99}, {0.0, 1.0}}) {
    const Eigen::VectorXd z = transform(setup, vec({u0, u1}).transpose());
    EXPECT_NEAR(z(0), u0, 1e-12);
    EXPECT_NEAR(z(1), u1 * (1 - u0), 1e-12);
  }
}

TEST(IntervalTransform, LatentColumnKPlacesIndependentK) {
  // z0 + z1 + z2 == 1.2 with z1 dependent: column 0 places z0, column 1 places
  // z2 within what z1 in [0, 1] still allows, and the completion gives z1.
  const SamplerSetup setup =
      unit_setup(3, rows_model((Eigen::MatrixXd(1, 3) << 1, 1, 1).finished(), vec({1.2}), vec({1.2})), {0, 2});
  const Eigen::VectorXd z = transform(setup, vec({0.5, 0.25}).transpose());
  EXPECT_NEAR(z(0), 0.5, 1e-12);
  // With z0 = 0.5: z2 in [0, 0.7] (z1 = 0.7 - z2 >= 0).
  EXPECT_NEAR(z(2), 0.25 * 0.7, 1e-12);
  EXPECT_NEAR(z(1), 1.2 - z(0) - z(2), 1e-12);
}

TEST(IntervalTransform, ANarrowIntervalTakesItsMidpoint) {
  // z0 + z1 <= 1 and z0 + z1 >= 1 as two one-sided rows: once z0 is placed,
  // z1 has a single value whatever its latent value.
  const SamplerSetup setup = unit_setup(
      2, rows_model((Eigen::MatrixXd(2, 2) << 1, 1, 1, 1).finished(), vec({-kInf, 1}), vec({1, kInf})));
  for (double u1 : {0.0, 0.5, 1.0}) {
    const Eigen::VectorXd z = transform(setup, vec({0.4, u1}).transpose());
    EXPECT_NEAR(z(0), 0.4, 1e-12);
    EXPECT_NEAR(z(1), 0.6, 1e-12);
  }
}

TEST(IntervalTransform, InfeasibleRowsFailTheFirstIntervalWithBothStatusTexts) {
  // z0 + z1 >= 3 in the unit box; coordinate 2 is the first independent one.
  const SamplerSetup setup =
      unit_setup(3, rows_model((Eigen::MatrixXd(1, 3) << 1, 1, 0).finished(), vec({3}), vec({kInf})), {2, 0, 1});
  LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges), 3);
  expect_error<RuntimeError>(
      [&] { transform_latent_row(lp, setup, vec({0.5, 0.5, 0.5}).transpose(), 4); },
      "Conditional LHS interval LP failed for sample 4, coordinate 2: minimum='primal infeasible', "
      "maximum='primal infeasible'.");
}

TEST(IntervalTransform, BadlyScaledRowsAreSolved) {
  // x0 in [1, 7], x1 in [-5, -3]; 1e-5 x0 == 4e-5 and -3e5 x0 - 4.7e5 x1 <= 3.56e5
  // as recovered from a model (to rounding): Clp without scaling calls the
  // first interval LP of x1 infeasible, though x0 = 4, x1 >= -3.3106... holds.
  SamplerSetup setup = unit_setup(
      2, AffineModel{(Eigen::MatrixXd(2, 2) << 0x1.4f8b588e9b6p-17, 0, -0x1.24f80000c35p+18, -0x1.cafbffff8adp+18)
                         .finished(),
                     vec({-0x1.9343cp-49, 0x1.388p-12}), vec({4e-5, -kInf}), vec({4e-5, 3.56e5})},
      {1});
  setup.xlimits << 1, 7, -5, -3;
  setup.lower_design = setup.xlimits.col(0);
  setup.design_ranges = setup.xlimits.col(1) - setup.xlimits.col(0);
  const double x1_low = -3.3106382978723403;  // -3e5 * 4 - 4.7e5 x1 <= 3.56e5
  LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges), 2);
  const LpResult lowest = lp.solve(vec({0, 1}), vec({0, 0}), vec({1, 1}));
  ASSERT_TRUE(lowest.success) << lowest.message;
  EXPECT_NEAR(lowest.fun, (x1_low + 5) / 2, 1e-9);
  const Eigen::VectorXd latent = vec({0.0, 0.3, 1.0});
  const Eigen::MatrixXd designs = transform_latent_points(lp, setup, latent);
  for (Eigen::Index i = 0; i < designs.rows(); ++i) {
    EXPECT_NEAR(designs(i, 0), 4.0, 1e-9);
    EXPECT_NEAR(designs(i, 1), x1_low + latent(i) * (-3 - x1_low), 1e-9);
  }
}

TEST(IntervalTransform, PhysicalDesignsOfAnAttemptAreInsideEveryRow) {
  // Box (2, 4) x (0, 10), 2 <= x0 + x1 <= 5: every candidate passes both post-checks.
  SamplerSetup setup = unit_setup(2, rows_model((Eigen::MatrixXd(1, 2) << 1, 1).finished(), vec({2}), vec({5})));
  setup.xlimits << 2, 4, 0, 10;
  setup.lower_design = setup.xlimits.col(0);
  setup.design_ranges = setup.xlimits.col(1) - setup.xlimits.col(0);
  LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges), 2);
  const Eigen::MatrixXd latent = (Eigen::MatrixXd(4, 2) << 0, 0, 1, 1, 0.5, 0.25, 0.999, 0.001).finished();
  const Eigen::MatrixXd designs = transform_latent_points(lp, setup, latent);
  for (Eigen::Index i = 0; i < designs.rows(); ++i) {
    EXPECT_GE(designs(i, 0), 2.0);
    EXPECT_LE(designs(i, 0), 4.0);
    EXPECT_GE(designs(i, 1), 0.0);
    EXPECT_LE(designs(i, 0) + designs(i, 1), 5.0 + 1e-12);
  }
  // Latent (0, 0): x0 = 2, then x1 in [0, 3] at its lower end; (1, 1): x0 = 4, x1 = 1.
  EXPECT_NEAR(designs(0, 0), 2.0, 1e-12);
  EXPECT_NEAR(designs(0, 1), 0.0, 1e-12);
  EXPECT_NEAR(designs(1, 0), 4.0, 1e-12);
  EXPECT_NEAR(designs(1, 1), 1.0, 1e-12);
}

TEST(IntervalTransform, EqualitiesOnABoxOf1e8PassTheirPostCheck) {
  // a0 x0 + a1 x1 == 0 on [0, 1e8]^2, x1 dependent: the designs, with terms
  // of order 1e7 to 1e8, meet the row to its round-off, far above 1e-9 (the
  // bound's allowance) but far below 1e-9 of the terms.
  struct Case {
    double a0, a1;
  };
  const std::vector<Case> cases{{0.3, -0.7}, {0.7, -0.3}, {0.998377799988, -0.998377799988}, {0.61, -0.37}};
  Eigen::MatrixXd latent(16, 1);
  for (Eigen::Index k = 0; k < latent.rows(); ++k) latent(k, 0) = (static_cast<double>(k) + 0.5) / 16.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a0 << " x0 + " << c.a1 << " x1 == 0");
    SamplerSetup setup =
        unit_setup(2, rows_model((Eigen::MatrixXd(1, 2) << c.a0, c.a1).finished(), vec({0}), vec({0})), {0});
    setup.xlimits.col(1).setConstant(1e8);
    setup.design_ranges.setConstant(1e8);
    LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges), 2);
    Eigen::MatrixXd designs;
    ASSERT_NO_THROW(designs = transform_latent_points(lp, setup, latent));
    for (Eigen::Index i = 0; i < designs.rows(); ++i) {
      const double x0 = designs(i, 0), x1 = designs(i, 1);
      EXPECT_NEAR(x0, std::min(1e8, -c.a1 / c.a0 * 1e8) * latent(i, 0), 1e-6 * x0);
      EXPECT_NEAR(c.a0 * x0 + c.a1 * x1, 0.0, 1e-12 * (std::abs(c.a0 * x0) + std::abs(c.a1 * x1)));
    }
  }
}

TEST(IntervalTransform, NearlyParallelEqualitiesInAnyRowUnitsGiveDesignsOnEveryRow) {
  // e0 == e0 . z_star and e1 == e1 . z_star with e1 = e0 + 1e-7 d, on the
  // unit box of six coordinates, and a band along a third row as close to
  // them. Each LP meets each row to its absolute tolerance: with the first
  // row in other units, that left the two rows' difference free enough to
  // place coordinates where no completion meets both.
  Eigen::MatrixXd rows(3, 6);
  rows.row(0) << 1, 2, -1, 0.5, 1.5, -0.7;
  rows.row(1) = rows.row(0) + 1e-7 * vec({0.3, -0.2, 0.5, 0.1, -0.4, 0.2}).transpose();
  rows.row(2) = rows.row(0) + 1e-7 * vec({-0.1, 0.4, 0.2, -0.3, 0.1, 0.25}).transpose();
  const Eigen::VectorXd values = rows * vec({0.4, 0.5, 0.6, 0.5, 0.4, 0.5});
  const Eigen::VectorXd lower = values - vec({0, 0, 0.05}), upper = values + vec({0, 0, 0.05});
  const Eigen::MatrixXd latent = unit_latin_hypercube(40, 4, LhsCriterion::cm, 3);
  std::optional<Eigen::MatrixXd> reference;
  for (const Eigen::VectorXd& units : {vec({1, 1, 1}), vec({1e-2, 1, 1}), vec({3e-4, 1, 1}), vec({1, 1e6, 1e-2})}) {
    SCOPED_TRACE(::testing::Message() << "rows in units " << units.transpose());
    LinearModel linear;
    adopt_affine_model(linear,
                       rows_model(units.asDiagonal() * rows, units.cwiseProduct(lower), units.cwiseProduct(upper)),
                       Eigen::VectorXd::Ones(6));
    const SamplerSetup setup = unit_setup(6, linear.affine, *linear.independent_indices);
    LinearProgram lp(normalized_linear_system(setup.affine, setup.lower_design, setup.design_ranges), 6);
    Eigen::MatrixXd designs;
    ASSERT_NO_THROW(designs = transform_latent_points(lp, setup, latent));
    const Eigen::MatrixXd residuals = (designs * rows.topRows(2).transpose()).rowwise() - values.head(2).transpose();
    EXPECT_LT(residuals.cwiseAbs().maxCoeff(), 1e-14);
    // The same designs in every units, to the rounding that the rows' near
    // dependence magnifies.
    if (!reference) reference = designs;
    EXPECT_LT((designs - *reference).cwiseAbs().maxCoeff(), 1e-6);
  }
}

// Answers the transform's LPs from a script, in order, and keeps the bounds
// of each call. Shows what the transform makes of results that a sound
// solver on a consistent system does not give.
class ScriptedLp final : public LpSolver {
 public:
  explicit ScriptedLp(std::vector<LpResult> script) : script_(std::move(script)) {}
  LpResult solve(const Eigen::VectorXd&, const Eigen::VectorXd& low, const Eigen::VectorXd& high) override {
    lows.push_back(low);
    highs.push_back(high);
    if (next_ >= script_.size()) throw std::logic_error("more LPs than scripted");
    return script_[next_++];
  }
  std::vector<Eigen::VectorXd> lows, highs;

 private:
  std::vector<LpResult> script_;
  std::size_t next_ = 0;
};

LpResult optimal(double fun, Eigen::VectorXd x = {}) { return {true, fun, std::move(x), "optimal"}; }
LpResult failed(const std::string& message) { return {false, 0.0, {}, message}; }

TEST(IntervalTransform, SolverResultsItCannotUseNameTheSampleAndTheCoordinate) {
  // Three coordinates, placed in the order 2, 0; coordinate 1 is completed.
  const SamplerSetup setup = unit_setup(3, std::nullopt, {2, 0});
  const Eigen::RowVectorXd latent = vec({0.5, 0.5}).transpose();
  const Eigen::VectorXd design = vec({0.25, 0.5, 0.75});
  struct Case {
    std::string name;
    std::vector<LpResult> script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a failed maximum, after a minimum that succeeded",
       {optimal(0.0), failed("stopped on iterations or time")},
       "Conditional LHS interval LP failed for sample 3, coordinate 2: minimum='optimal', "
       "maximum='stopped on iterations or time'."},
      {"a failed minimum of the second coordinate",
       {optimal(0.0), optimal(-1.0), failed("primal infeasible"), optimal(-1.0)},
       "Conditional LHS interval LP failed for sample 3, coordinate 0: minimum='primal infeasible', "
       "maximum='optimal'."},
      {"ends inverted by more than 1e-10", {optimal(0.6), optimal(-0.4)},
       "Conditional LHS produced an inverted interval for sample 3, coordinate 2."},
      {"ends inverted after clipping", {optimal(1.5), optimal(0.2)},  // [1, 0]
       "Conditional LHS produced an inverted interval for sample 3, coordinate 2."},
      {"a failed completion", {optimal(0.0), optimal(-1.0), optimal(0.0), optimal(-1.0), failed("primal infeasible")},
       "Conditional LHS completion LP failed for sample 3: primal infeasible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLp lp(c.script);
    expect_error<RuntimeError>([&] { transform_latent_row(lp, setup, latent, 3); }, c.message);
  }

  // Inverted by no more than 1e-10: the midpoint of the clipped ends, whatever
  // the latent value; the completion's solution is clipped to the unit box.
  ScriptedLp lp({optimal(0.4 + 1e-10), optimal(-0.4), optimal(-0.25), optimal(-2.0),
                 optimal(0.0, vec({1.5, 0.5, -0.5}))});
  EXPECT_EQ(transform_latent_row(lp, setup, latent, 3), vec({1.0, 0.5, 0.0}));
  ASSERT_EQ(lp.lows.size(), 5u);
  EXPECT_EQ(lp.lows[2](2), 0.4 + 0.5e-10);
  EXPECT_EQ(lp.highs[2](2), 0.4 + 0.5e-10);
  // Coordinate 0 in [0, 1] (the maximum's end clipped) takes its latent value.
  EXPECT_EQ(lp.lows[4], vec({0.5, 0.0, 0.4 + 0.5e-10}));
  EXPECT_EQ(lp.highs[4], vec({0.5, 1.0, 0.4 + 0.5e-10}));
}

// The error text of the post-checks of an attempt, or "" when every row
// passes. The LP sees no rows, so each row's design is lower_design +
// latent * design_ranges exactly, and the checks alone judge it.
std::string post_check_error(const SamplerSetup& setup, const Eigen::MatrixXd& latent) {
  LinearProgram lp(NormalizedLinearSystem{}, setup.dimension());
  try {
    transform_latent_points(lp, setup, latent);
    return "";
  } catch (const RuntimeError& error) {
    return error.what();
  }
}

TEST(IntervalTransform, PostChecksAllowRoundOffOnlyAndNameTheFirstBadRow) {
  // x0 in [0, 1000]; the affine rows x0 <= 200 (allowance 1e-9 * 200, its
  // one term as large) and x1 == 0.3 (allowance 1e-9, bound and term below 1).
  SamplerSetup setup = unit_setup(
      2, rows_model(Eigen::MatrixXd::Identity(2, 2), vec({-kInf, 0.3}), vec({200.0, 0.3})));
  setup.xlimits(0, 1) = 1000.0;
  setup.design_ranges(0) = 1000.0;
  auto rows = [](std::initializer_list<std::pair<double, double>> designs) {
    Eigen::MatrixXd latent(static_cast<Eigen::Index>(designs.size()), 2);
    Eigen::Index i = 0;
    for (const auto& [x0, x1] : designs) latent.row(i++) << x0 / 1000.0, x1;
    return latent;
  };
  const std::string linear2 = "Conditional LHS returned a linearly infeasible design at sample 2.";
  EXPECT_EQ(post_check_error(setup, rows({{100.0, 0.3}, {200.0 + 1.9e-7, 0.3 - 0.9e-9}})), "");
  EXPECT_EQ(post_check_error(setup, rows({{100.0, 0.3}, {200.0 + 2.1e-7, 0.3}})), linear2);
  EXPECT_EQ(post_check_error(setup, rows({{100.0, 0.3}, {100.0, 0.3 - 1.1e-9}})), linear2);
  EXPECT_EQ(post_check_error(setup, rows({{100.0, 0.3}, {100.0, 0.3 + 1.1e-9}})), linear2);

  // A box that the ranges overshoot, as swapped or inconsistent bounds would
  // make it: 1e-12 * max(1, |x|) of round-off passes, more does not.
  setup.affine.reset();
  setup.design_ranges(0) = 1000.0 * (1.0 + 0.5e-12);
  EXPECT_EQ(post_check_error(setup, rows({{1000.0, 0.3}})), "");
  setup.design_ranges(0) = 1000.0 * (1.0 + 2e-12);
  EXPECT_EQ(post_check_error(setup, rows({{500.0, 0.3}, {1000.0, 0.3}})),
            "Conditional LHS returned an out-of-bounds design at sample 2.");

  // The lowest bad row wins; in one row the box check comes first.
  setup.affine = rows_model(Eigen::MatrixXd::Identity(2, 2), vec({-kInf, 0.3}), vec({200.0, 0.3}));
  EXPECT_EQ(post_check_error(setup, rows({{100.0, 0.5}, {1000.0, 0.3}})),
            "Conditional LHS returned a linearly infeasible design at sample 1.");
  EXPECT_EQ(post_check_error(setup, rows({{1000.0, 0.5}})),
            "Conditional LHS returned an out-of-bounds design at sample 1.");

  // x0 - x1 == 0 on [0, 1e8]^2: the allowance follows the terms (s = 2e8,
  // 0.2), not the bound's 1e-9; beyond it the design is refused as before.
  setup.affine = rows_model((Eigen::MatrixXd(1, 2) << 1, -1).finished(), vec({0}), vec({0}));
  setup.xlimits.col(1).setConstant(1e8);
  setup.design_ranges.setConstant(1e8);
  EXPECT_EQ(post_check_error(setup, (Eigen::MatrixXd(2, 2) << 0.5, 0.5, 1.0, 1.0 - 1e-9).finished()), "");
  EXPECT_EQ(post_check_error(setup, (Eigen::MatrixXd(2, 2) << 0.5, 0.5, 1.0 - 3e-9, 1.0).finished()),
            linear2);
}

}  // namespace
}  // namespace tarnwick::ego
