// Expected improvement, its gradient and the relative EI on surrogates with
// chosen predictions.

#include "tarnwick/base/ego/surrogate/expected_improvement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/expect_error.h"
#include "support/fake_surrogate.h"

namespace tarnwick::ego {
namespace {

using namespace testing;
using Vec = Eigen::VectorXd;

// Builds a history from the given objectives and feasibility flags, with a zero two-coordinate
// design for each sample.
SampleHistory history(std::vector<double> objectives, std::vector<bool> feasible) {
  SampleHistory h;
  h.objective_data = std::move(objectives);
  h.feasible_data = std::move(feasible);
  h.x_data.resize(h.objective_data.size(), Vec::Zero(2));
  return h;
}

// A model with the given mean, variance and gradients at every design.
std::shared_ptr<FakeSurrogate> fixed_prediction(double mean, double variance, Vec mean_gradient = Vec::Zero(2),
                                                Vec variance_gradient = Vec::Zero(2)) {
  auto model = std::make_shared<FakeSurrogate>();
  // Each lambda returns its captured constant, whatever design it is given.
  model->mean = [=](const Vec&) { return mean; };
  model->variance = [=](const Vec&) { return variance; };
  model->mean_gradient = [=](const Vec&) { return mean_gradient; };
  model->variance_gradient = [=](const Vec&) { return variance_gradient; };
  return model;
}

TEST(ExpectedImprovement, WorkedValues) {
  const SampleHistory h = history({1.0, 2.0}, {true, true});  // reference 1
  const double phi1 = normal_pdf(1.0), cdf1 = normal_cdf(1.0);
  // mean 0.5, variance 0.25: sigma 0.5, z 1.
  EXPECT_NEAR(expected_improvement(*fixed_prediction(0.5, 0.25), Vec::Zero(2).transpose(), h)(0),
              0.5 * (cdf1 + phi1), 1e-15);
  // Phi(1) is about 0.841 and phi(1) about 0.242, so EI is about 0.5 * 1.083 = 0.542.
  EXPECT_NEAR(0.5 * (cdf1 + phi1), 0.54, 5e-3);
  // No improvement: sigma / sqrt(2 pi).
  EXPECT_NEAR(expected_improvement(*fixed_prediction(1.0, 0.25), Vec::Zero(2).transpose(), h)(0),
              0.5 / std::sqrt(2 * std::numbers::pi), 1e-15);
  // The gradient at sigma 0.5, z 1 with mean gradient (1, -2), variance gradient (0.5, 0).
  const Vec gradient =
      expected_improvement_gradient(*fixed_prediction(0.5, 0.25, Vec{{1, -2}}, Vec{{0.5, 0}}), Vec::Zero(2), h);
  // -Phi(1) * 1 + phi(1) * 0.5 / (2 * 0.5) = -Phi(1) + 0.5 phi(1).
  EXPECT_NEAR(gradient(0), -cdf1 + 0.5 * phi1, 1e-15);
  // -Phi(1) * (-2) + phi(1) * 0 / (2 * 0.5) = 2 Phi(1).
  EXPECT_NEAR(gradient(1), 2 * cdf1, 1e-15);
  // These are about -0.841 + 0.121 and 2 * 0.841.
  EXPECT_NEAR(gradient(0), -0.72, 5e-3);
  EXPECT_NEAR(gradient(1), 1.68, 5e-3);
}

TEST(ExpectedImprovement, NoUncertaintyGivesExactZerosWithoutDerivativeQueries) {
  const SampleHistory h = history({1.0}, {true});
  // sqrt(1e-24) is 1e-12, which is not above the floor, and -0.5 is clamped to 0.
  for (double variance : {0.0, 1e-24, -0.5}) {  // sigma <= 1e-12, or a negative variance
    // A mean of -5 against reference 1 would give a large EI if sigma counted.
    auto model = fixed_prediction(-5.0, variance, Vec{{1, 1}}, Vec{{1, 1}});
    EXPECT_EQ(expected_improvement(*model, Vec::Zero(2).transpose(), h)(0), 0.0);
    EXPECT_EQ(expected_improvement_gradient(*model, Vec::Zero(2), h), Vec::Zero(2));
    // The gradient must return before it asks the model for any derivative.
    EXPECT_EQ(model->derivative_calls + model->variance_gradient_calls, 0);
  }
}

TEST(ExpectedImprovement, OneValuePerRowFromOneCallEach) {
  auto model = quadratic_surrogate(0.0, Vec{{1, 0}}, Vec::Zero(2), 0.04);
  const Eigen::MatrixXd x{{0, 0}, {1, 0}, {-1, 0}};
  // The only sample is infeasible, so the reference is its objective, 0.5.
  const Vec values = expected_improvement(*model, x, history({0.5}, {false}));
  ASSERT_EQ(values.size(), 3);
  // All three rows share one value query and one variance query.
  EXPECT_EQ(model->value_calls, 1);
  EXPECT_EQ(model->variance_calls, 1);
  for (Eigen::Index i = 0; i < 3; ++i)
    EXPECT_EQ(values(i), expected_improvement(*model, x.row(i), history({0.5}, {false}))(0));
  EXPECT_GT(values(2), values(0));
  EXPECT_GT(values(0), values(1));
}

TEST(ExpectedImprovement, ReferenceIsTheBestFeasibleObjectiveElseTheBestOfAll) {
  // The infeasible 1.0 is ignored even though it is smaller.
  EXPECT_EQ(reference_objective(history({3.0, 1.0}, {true, false})), 3.0);
  // With no sample feasible, all objectives count and the reference is 1.
  EXPECT_EQ(reference_objective(history({3.0, 1.0, 2.0}, {false, false, false})), 1.0);
  expect_error<ValueError>([] { reference_objective(history({}, {})); },
                           "zero-size array to reduction operation minimum which has no identity");
}

TEST(ExpectedImprovement, GradientMatchesFiniteDifferences) {
  auto model = quadratic_surrogate(0.3, Vec{{0.5, -1.0, 0.2}}, Vec{{1.0, 0.5, -0.3}}, 0.05, 0.4, Vec{{0.1, -0.2, 0.3}});
  // The sample 0.1 is infeasible, so the reference is 0.8.
  const SampleHistory h = history({0.8, 0.1}, {true, false});
  for (const Vec& x : {Vec{{0.2, 0.4, -0.1}}, Vec{{-1.0, 0.3, 0.7}}, Vec{{0.1, -0.2, 0.3}}}) {
    const Vec analytic = expected_improvement_gradient(*model, x, h);
    for (Eigen::Index k = 0; k < 3; ++k) {
      const double step = 1e-6;
      Vec up = x, down = x;
      up(k) += step;
      down(k) -= step;
      // A central difference with step 1e-6, whose truncation error is of order step squared.
      const double numeric = (expected_improvement(*model, up.transpose(), h)(0) -
                              expected_improvement(*model, down.transpose(), h)(0)) / (2 * step);
      EXPECT_NEAR(analytic(k), numeric, 1e-7) << "coordinate " << k;
    }
  }
}

TEST(RelativeEi, ScaleFromTheFeasibleObjectivesOnly) {
  const RelativeEi spread = relative_expected_improvement(0.4, history({-3.0, 1.0, 5.0, -50.0}, {true, true, true, false}));
  // The feasible values are -3, 1 and 5, so |best| is 3 against a range of 8; the infeasible -50
  // is left out.
  EXPECT_EQ(*spread.objective_scale, 8.0);
  EXPECT_EQ(*spread.relative_ei, 0.05);
  const RelativeEi floor = relative_expected_improvement(0.4, history({0.0}, {true}));
  // A single feasible 0 has |best| 0 and range 0, so the 1e-12 floor becomes the scale.
  EXPECT_EQ(*floor.objective_scale, 1e-12);
  EXPECT_EQ(*floor.relative_ei, 0.4 / 1e-12);
  const RelativeEi absent = relative_expected_improvement(0.4, history({1.0, 2.0}, {false, false}));
  // With no feasible sample, both fields are empty.
  EXPECT_FALSE(absent.relative_ei);
  EXPECT_FALSE(absent.objective_scale);
}

}  // namespace
}  // namespace tarnwick::ego
