// The optimizer's EI members, predicted feasibility and predicted nonlinear
// constraints on a problem with driver scaling and linear rows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_error.h"
#include "support/fake_surrogate.h"
#include "support/infill_fixture.h"

namespace tarnwick::ego {
namespace {

using namespace testing;
using Vec = Eigen::VectorXd;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Controls with_ei_tol(double ei_tol) {
  Controls controls;
  controls.ei_tol = ei_tol;
  return controls;
}

// A design that meets both linear rows (x0 + x1 = 1, x0 - x1 <= 1.5).
const Vec kLinearlyFeasible{{0.5, 0.5}};

// Each row swaps in a single term and a constant surrogate, so the mean is the row's value at any
// design. With equal bounds the test is |mean - bound| against the allowance. A mean that is NaN
// or infinite is rejected even when both bounds are infinite.
TEST(PredictedFeasibility, JudgesOneTermByItsBoundsWithThePostcheckTolerance) {
  struct Row {
    double lower, upper, mean;
    bool feasible;
  };
  // infill_postcheck_tol 0.1: allowance 0.5 at 5.0, the floor 0.1 at 0.2.
  const std::vector<Row> rows = {
      {5.0, 5.0, 4.6, true},   {5.0, 5.0, 5.4, true},   {5.0, 5.0, 4.4, false}, {5.0, 5.0, 5.6, false},
      {5.0, 5.0, 5.5, true},   // exactly at the allowance: comparisons are strict
      {-kInf, 0.2, 0.29, true}, {-kInf, 0.2, 0.31, false}, {0.2, kInf, 0.11, true}, {0.2, kInf, 0.09, false},
      {-kInf, kInf, 1e9, true}, {0.2, kInf, kNaN, false},  {0.2, kInf, kInf, false}, {-kInf, kInf, -kInf, false},
  };
  InfillFixture f(with_ei_tol(1e-2));
  EgoOptimizer& opt = *f.optimizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "bounds " << row.lower << ", " << row.upper << ", mean " << row.mean);
    // The last field is the term's scaler; it stays 1.0 here because feasibility compares unscaled
    // means.
    opt.model.nonlinear_terms = {{"t", 0, row.lower, row.upper, 1.0}};
    opt.constraint_models = {constant_surrogate(row.mean, 2)};
    EXPECT_EQ(opt.is_predicted_feasible(kLinearlyFeasible), row.feasible);
  }
}

// The linear rows are checked before any surrogate is asked, and terms are then checked in order.
// The first failing term ends the check, so later models are never called.
TEST(PredictedFeasibility, LinearRowsFirstThenTermsUntilTheFirstFailure) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;  // terms: h >= 0.2, -1 <= g <= 2
  auto h = constant_surrogate(0.0, 2), g = constant_surrogate(0.0, 2);
  opt.constraint_models = {h, g};
  EXPECT_FALSE(opt.is_predicted_feasible(Vec{{0.7, 0.5}}));  // x0 + x1 = 1.2 misses 1 by more than 1e-3
  EXPECT_EQ(h->calls() + g->calls(), 0);
  EXPECT_FALSE(opt.is_predicted_feasible(kLinearlyFeasible));  // h = 0 < 0.2
  // One value call shows that predicted feasibility asks only for the mean, not for a gradient.
  EXPECT_EQ(h->value_calls, 1);
  EXPECT_EQ(g->calls(), 0);
  opt.constraint_models = {constant_surrogate(0.2, 2), constant_surrogate(2.0, 2)};
  EXPECT_TRUE(opt.is_predicted_feasible(kLinearlyFeasible));
  // Without any linear row or term every design passes.
  opt.linear.affine.reset();
  opt.model.nonlinear_terms.clear();
  EXPECT_TRUE(opt.is_predicted_feasible(Vec{{9.0, -9.0}}));
}

// Maps come in term order, lower bound before upper. Term b[0] has both bounds at -inf and yields
// no map. Term c has equal bounds and yields two inequalities, not an equality. Term d's NaN lower
// bound fails isfinite, so only its upper map is built.
TEST(NonlinearConstraintMaps, OneMapPerFiniteBoundLowerFirst) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  opt.model.nonlinear_terms = {{"a", 0, 1.0, kInf, 1.0}, {"b", 0, -kInf, -kInf, 1.0}, {"b", 1, -kInf, 3.0, 1.0},
                               {"c", 0, 2.0, 2.0, 1.0},  {"d", 0, kNaN, 4.0, 1.0}};
  opt.constraint_models.assign(5, constant_surrogate(2.5, 2));
  const Vec z = opt.scale_internal_design(kLinearlyFeasible);
  const auto maps = opt.scipy_nonlinear_constraints(true);
  std::vector<double> residuals;
  for (const auto& map : maps) {
    EXPECT_EQ(map.type, "ineq");
    EXPECT_TRUE(map.jac);
    residuals.push_back(map.fun(z));
  }
  // a lower, b[1] upper, c lower and upper (relaxed by 0.5e-3 * max(|b|, 1)), d upper
  const std::vector<double> expected = {2.5 - (1.0 - 0.5e-3), (3.0 + 1.5e-3) - 2.5, 2.5 - (2.0 - 1e-3),
                                        (2.0 + 1e-3) - 2.5, (4.0 + 2e-3) - 2.5};
  ASSERT_EQ(residuals.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(residuals[i], expected[i], 1e-15) << i;
  for (const auto& map : opt.scipy_nonlinear_constraints(false)) EXPECT_FALSE(map.jac);
  // Four models for five terms makes term_model throw an IndexError once the loop reaches the
  // fifth term.
  opt.constraint_models.pop_back();
  expect_error<IndexError>([&] { opt.scipy_nonlinear_constraints(true); }, "list index out of range");
}

// The allowance at bound b is 0.1 * max(|b|, 1). The lower bound 4 relaxes to 4 - 0.2 = 3.8, so
// mean 3.9 gives 10 * 0.1 = 1. The upper bound -2 relaxes to -1.9, so mean -1.8 gives 10 * (-0.1)
// = -1.
TEST(NonlinearConstraintMaps, WorkedResidualsAndScaledJacobians) {
  InfillFixture f(with_ei_tol(1e-2));  // post-check tolerance 0.1
  EgoOptimizer& opt = *f.optimizer;
  opt.model.x_scaler = Vec{{2.0, 0.5}};
  opt.model.x_adder = Vec{{1.0, 0.0}};
  opt.model.nonlinear_terms = {{"lo", 0, 4.0, kInf, 10.0}, {"hi", 0, -kInf, -2.0, 10.0}};
  double mean = 0.0;
  Vec seen;
  auto model = std::make_shared<FakeSurrogate>();
  model->mean = [&](const Vec& x) { seen = x; return mean; };
  model->mean_gradient = [](const Vec&) { return Vec{{3.0, -1.0}}; };
  opt.constraint_models = {model, model};
  const auto maps = opt.scipy_nonlinear_constraints(true);
  ASSERT_EQ(maps.size(), 2u);
  const Vec z{{6.0, 1.0}};
  mean = 3.9;
  EXPECT_NEAR(maps[0].fun(z), 1.0, 1e-12);
  EXPECT_EQ(seen, Vec(Vec{{2.0, 2.0}}));  // 6 / 2 - 1 and 1 / 0.5
  mean = 3.8;
  EXPECT_NEAR(maps[0].fun(z), 0.0, 1e-12);
  mean = -1.8;
  EXPECT_NEAR(maps[1].fun(z), -1.0, 1e-12);
  // The scaler times the mean gradient, divided by x_scaler, is 10 * (3 / 2, -1 / 0.5) = (15,
  // -20). The upper map's Jacobian is its negation.
  EXPECT_EQ(maps[0].jac(z), Vec(Vec{{15.0, -20.0}}));
  EXPECT_EQ(maps[1].jac(z), Vec(Vec{{-15.0, 20.0}}));
}

// Each map holds its own shared predictor and copies of the bound and scaler. Replacing the
// optimizer's models or clearing its terms afterwards leaves the built maps unchanged.
TEST(NonlinearConstraintMaps, JacobiansMatchFiniteDifferencesAndKeepTheirTerm) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;  // h >= 0.2 (scaler 10), -1 <= g <= 2; x_scaler (-2, 0.5)
  opt.constraint_models = {quadratic_surrogate(0.5, Vec{{1.0, -0.3}}, Vec{{0.2, -0.5}}),
                           quadratic_surrogate(-0.2, Vec{{0.4, 0.7}}, Vec{{1.0, 1.0}})};
  const auto maps = opt.scipy_nonlinear_constraints(true);
  // Later changes to the optimizer's lists leave the built maps alone.
  opt.constraint_models = {constant_surrogate(0.0, 2), constant_surrogate(0.0, 2)};
  opt.model.nonlinear_terms.clear();
  ASSERT_EQ(maps.size(), 3u);
  const Vec z = opt.scale_internal_design(Vec{{0.3, -0.4}});
  // The lower map relaxes 0.2 by 0.5e-3 and scales the gap by 10.
  EXPECT_NEAR(maps[0].fun(z), 10 * ((0.5 + 0.3 + 0.12 + 0.018 - 0.08) - (0.2 - 0.5e-3)), 1e-12);
  // Central differences with step 1e-6 check every map's Jacobian, including both maps of the
  // two-sided term g.
  for (const auto& map : maps) {
    const Vec analytic = map.jac(z);
    for (Eigen::Index k = 0; k < 2; ++k) {
      Vec up = z, down = z;
      up(k) += 1e-6;
      down(k) -= 1e-6;
      EXPECT_NEAR(analytic(k), (map.fun(up) - map.fun(down)) / 2e-6, 1e-6);
    }
  }
}

// Each bad call must fail before the surrogate is touched, as the zero call count afterwards
// confirms. The untrained model is checked first, then the design width, then the single-row rule
// for the gradient.
TEST(OptimizerEi, RefusesBadDesignsBeforeAnyModelCall) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  expect_error<RuntimeError>([&] { opt.ei(Eigen::MatrixXd::Zero(1, 2)); }, "The objective surrogate has not been trained.");
  auto model = quadratic_surrogate(0.0, Vec{{1, 1}}, Vec::Zero(2), 1.0);
  opt.objective_model = model;
  opt.samples.objective_data = {1.0};
  opt.samples.feasible_data = {true};
  expect_error<ValueError>([&] { opt.ei(Eigen::MatrixXd::Zero(1, 3)); }, "A design must have 2 active coordinates; got 3.");
  for (Eigen::Index rows : {0, 2})
    expect_error<ValueError>([&] { opt.ei_gradient(Eigen::MatrixXd::Zero(rows, 2)); },
                             "The EI gradient requires exactly one design point.");
  expect_error<ValueError>([&] { opt.ei_gradient(Eigen::MatrixXd::Zero(1, 1)); },
                           "A design must have 2 active coordinates; got 1.");
  EXPECT_EQ(model->calls(), 0);
  // A valid call gives one EI per design row, and the gradient has one entry per coordinate.
  EXPECT_EQ(opt.ei(Eigen::MatrixXd::Zero(3, 2)).size(), 3);
  EXPECT_EQ(opt.ei_gradient(Eigen::MatrixXd::Zero(1, 2)).size(), 2);
}

}  // namespace
}  // namespace tarnwick::ego
