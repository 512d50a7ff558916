/*
 * Checks a trained Kriging model against independent computations. These cover interpolation of
 * its training data, the bordered ordinary-Kriging system solved by hand, and central finite
 * differences of every gradient. They also require bit-identical values across the single, batch
 * and one-pass prediction paths. Further fixtures probe a smooth, nearly singular fit for rounding
 * jitter, and degenerate training sets for finite, interpolating predictions. The last test pins
 * the exact error types and messages for misshapen input and use before training.
 */
#include "tarnwick/base/ego/surrogate/kriging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "support/expect_error.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;

// Uniform designs within xlimits (d x 2), reproducible from seed.
Eigen::MatrixXd uniform_designs(Eigen::Index n, const Eigen::MatrixXd& xlimits, unsigned seed) {
  // Dividing a 32-bit mt19937 draw by 2^32 gives a fraction in [0, 1), so each coordinate lies in
  // [lower, upper) of its row; the same seed gives the same designs.
  std::mt19937 generator(seed);
  Eigen::MatrixXd x(n, xlimits.rows());
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index l = 0; l < xlimits.rows(); ++l)
      x(i, l) = xlimits(l, 0) + (xlimits(l, 1) - xlimits(l, 0)) * (generator() / 4294967296.0);
  return x;
}

// Coordinates on very different scales and a response of order 1e4 around
// 5e3, so that both standardizations matter.
struct ScaledProblem {
  // Widths 200, 0.02 and 5 differ by up to a factor of 1e4.
  Eigen::MatrixXd xlimits{{100.0, 300.0}, {-0.01, 0.01}, {0.0, 5.0}};
  Eigen::MatrixXd x = uniform_designs(30, xlimits, 11);
  // Members initialize in declaration order, so x is drawn from xlimits and y computed from x;
  // reordering these three lines would read them before they are set.
  Eigen::VectorXd y = values(x);

  static Eigen::VectorXd values(const Eigen::MatrixXd& x) {
    Eigen::VectorXd y(x.rows());
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      // Each u maps its coordinate range onto [-1, 1]: x0 = 100 gives u0 = -1 and x2 = 5 gives u2
      // = 1. So y stays within 5e3 + 1e4 [-2, 2.5], that is [-1.5e4, 3e4].
      const double u0 = (x(i, 0) - 200.0) / 100.0, u1 = x(i, 1) / 0.01, u2 = x(i, 2) / 2.5 - 1.0;
      y(i) = 5e3 + 1e4 * (std::sin(6.0 * u0) + 0.5 * u1 * u1 + u0 * u2);
    }
    return y;
  }
  // Trains a fresh copy on every call; the tests call it once and keep the result.
  Kriging trained() const {
    Kriging model(xlimits);
    model.set_training_values(x, y);
    model.train();
    return model;
  }
};

TEST(Kriging, InterpolatesItsTrainingDataWithZeroVariance) {
  const ScaledProblem problem;
  const Kriging model = problem.trained();
  const Eigen::MatrixXd mean = model.predict_values(problem.x);
  const Eigen::MatrixXd variance = model.predict_variances(problem.x);
  ASSERT_EQ(mean.rows(), problem.x.rows());
  ASSERT_EQ(mean.cols(), 1);
  ASSERT_EQ(variance.cols(), 1);
  for (Eigen::Index i = 0; i < problem.x.rows(); ++i) {
    // Tolerances scale with the response: 1e-6 of its size 1e4 for values and 1e-8 of its square
    // 1e8 for variances, so 0.01 and 1 absolute.
    EXPECT_NEAR(mean(i, 0), problem.y(i), 1e-6 * 1e4) << "row " << i;
    EXPECT_GE(variance(i, 0), 0.0);
    EXPECT_LE(variance(i, 0), 1e-8 * 1e8) << "row " << i;
  }
  // The nugget the model chooses by itself is 100 machine epsilons, about 2.2e-14.
  EXPECT_EQ(model.nugget(), 100.0 * std::numeric_limits<double>::epsilon());
}

// Independent check of mean and variance: the bordered ordinary-Kriging system
//   [R 1; 1' 0] [lambda; mu] = [r; 1],  mean = lambda'y,
//   variance = sigma2 (1 - lambda'r - mu),
// built in physical units from the fitted theta and the sample spreads.
TEST(Kriging, MeanAndVarianceMatchTheBorderedKrigingSystem) {
  const ScaledProblem problem;
  const Kriging model = problem.trained();
  const Eigen::Index n = problem.x.rows();
  const Eigen::RowVectorXd mean_x = problem.x.colwise().mean();
  // Per-coordinate sample standard deviation with n - 1; dividing differences by it puts them in
  // the standardized units theta applies to.
  const Eigen::RowVectorXd spread =
      ((problem.x.rowwise() - mean_x).array().square().colwise().sum() / double(n - 1)).sqrt();
  const auto correlation = [&](const Eigen::RowVectorXd& a, const Eigen::RowVectorXd& b) {
    return std::exp(-(model.theta().transpose().array() * ((a - b).array() / spread.array()).square()).sum());
  };
  // Row and column n border R with ones and leave a zero corner, so the matrix is symmetric but
  // not positive definite; FullPivLU rather than a Cholesky factor solves it.
  Eigen::MatrixXd bordered = Eigen::MatrixXd::Zero(n + 1, n + 1);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) bordered(i, j) = correlation(problem.x.row(i), problem.x.row(j));
    bordered(i, i) += model.nugget();
    bordered(i, n) = bordered(n, i) = 1.0;
  }
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(bordered);
  // R alone gives beta and sigma2 by their closed forms, independently of the model's own
  // factorization.
  const Eigen::FullPivLU<Eigen::MatrixXd> lu_r(bordered.topLeftCorner(n, n));
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(n);
  const double beta = ones.dot(lu_r.solve(problem.y)) / ones.dot(lu_r.solve(ones));
  const Eigen::VectorXd residual = problem.y - beta * ones;
  const double sigma2 = residual.dot(lu_r.solve(residual)) / double(n);

  const Eigen::MatrixXd points = uniform_designs(8, problem.xlimits, 5);
  const Eigen::MatrixXd mean = model.predict_values(points);
  const Eigen::MatrixXd variance = model.predict_variances(points);
  for (Eigen::Index p = 0; p < points.rows(); ++p) {
    Eigen::VectorXd rhs(n + 1);
    for (Eigen::Index i = 0; i < n; ++i) rhs(i) = correlation(problem.x.row(i), points.row(p));
    rhs(n) = 1.0;
    const Eigen::VectorXd solution = lu.solve(rhs);
    // solution(n) is the multiplier mu of the constraint that the weights sum to 1.
    const double expected_variance = sigma2 * (1.0 - solution.head(n).dot(rhs.head(n)) - solution(n));
    EXPECT_NEAR(mean(p, 0), solution.head(n).dot(problem.y), 1e-6 * 1e4) << "point " << p;
    // predict_variances clamps negative variances to 0, so the reference is clamped the same way.
    EXPECT_NEAR(variance(p, 0), std::max(expected_variance, 0.0), 1e-6 * sigma2) << "point " << p;
  }
}

// Central differences of the predicted mean and variance in physical units,
// against predict_derivatives, predict_variance_gradient, predict_point and
// predict_mean_point.
TEST(Kriging, GradientsMatchFiniteDifferences) {
  const ScaledProblem problem;
  const Kriging model = problem.trained();
  const Eigen::MatrixXd points = uniform_designs(6, problem.xlimits, 9);
  for (Eigen::Index p = 0; p < points.rows(); ++p) {
    // A 1 x 3 matrix for the batch calls; row(0).transpose() feeds the single-point calls.
    const Eigen::MatrixXd point = points.row(p);
    const PointPrediction all = model.predict_point(point.row(0).transpose());
    // The mean-only pass is the same arithmetic: bit for bit the same answer.
    const MeanPrediction mean_only = model.predict_mean_point(point.row(0).transpose());
    EXPECT_EQ(mean_only.mean, all.mean);
    EXPECT_EQ(mean_only.mean_gradient, all.mean_gradient);
    EXPECT_NEAR(all.mean, model.predict_values(point)(0, 0), 1e-9 * 1e4);
    EXPECT_NEAR(all.variance, model.predict_variances(point)(0, 0), 1e-9 * 1e8);
    const Eigen::MatrixXd variance_gradient = model.predict_variance_gradient(point);
    ASSERT_EQ(variance_gradient.rows(), 3);
    ASSERT_EQ(variance_gradient.cols(), 1);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(::testing::Message() << "point " << p << ", coordinate " << k);
      const double range = problem.xlimits(k, 1) - problem.xlimits(k, 0);
      // The step follows each coordinate's width: 2e-3 for coordinate 0, 2e-7 for coordinate 1 and
      // 5e-5 for coordinate 2.
      const double h = 1e-5 * range;
      Eigen::MatrixXd up = point, down = point;
      up(0, k) += h;
      down(0, k) -= h;
      const double mean_slope = (model.predict_values(up)(0, 0) - model.predict_values(down)(0, 0)) / (2 * h);
      const double variance_slope =
          (model.predict_variances(up)(0, 0) - model.predict_variances(down)(0, 0)) / (2 * h);
      const double derivative = model.predict_derivatives(point, k)(0, 0);
      // The absolute term is a value error of 1e-2 divided by the width: 5e-5 for coordinate 0 but
      // 0.5 for coordinate 1. A further 1e-5 of the slope itself is allowed.
      EXPECT_NEAR(derivative, mean_slope, 1e-6 * 1e4 / range + 1e-5 * std::abs(mean_slope));
      EXPECT_NEAR(variance_gradient(k, 0), variance_slope, 1e-6 * 1e8 / range + 1e-5 * std::abs(variance_slope));
      // predict_point must agree with the dedicated calls to 1e-9 relative; the 1e-12 floor covers
      // a zero slope.
      EXPECT_NEAR(all.mean_gradient(k), derivative, 1e-9 * std::abs(derivative) + 1e-12);
      EXPECT_NEAR(all.variance_gradient(k), variance_gradient(k, 0), 1e-9 * std::abs(variance_slope) + 1e-12);
    }
  }
  // Several designs at once give what each gives alone.
  const Eigen::MatrixXd derivatives = model.predict_derivatives(points, 2);
  for (Eigen::Index p = 0; p < points.rows(); ++p)
    EXPECT_NEAR(derivatives(p, 0), model.predict_derivatives(points.row(p), 2)(0, 0), 1e-9 * 1e4);
  // Values come one design at a time: the same bits alone, in a batch and
  // from the one-pass prediction the search uses.
  const Eigen::MatrixXd values = model.predict_values(points);
  for (Eigen::Index p = 0; p < points.rows(); ++p) {
    EXPECT_EQ(values(p, 0), model.predict_values(points.row(p))(0, 0)) << "point " << p;
    EXPECT_EQ(values(p, 0), model.predict_point(points.row(p).transpose()).mean) << "point " << p;
  }
}

// A smooth response fits with small theta: the correlations with the training
// designs are all close to 1, R is nearly singular and the weights are large
// and of both signs. The mean, the variance and their gradients must still be
// smooth functions of the design: along a segment of steps 1e-7 their second
// differences are of order 1e-14 times their second derivatives, so anything
// larger is rounding noise.
TEST(Kriging, PredictionsOfASmoothIllConditionedFitDoNotJitter) {
  // Each coordinate is 15 wide, and y is a paraboloid, smooth enough that training picks theta
  // below 1e-2, as the assertion below demands.
  const Eigen::MatrixXd box{{-5.0, 10.0}, {0.0, 15.0}};
  const Eigen::MatrixXd x = uniform_designs(12, box, 5);
  const Eigen::VectorXd y =
      ((x.col(0).array() - 2.5).square() + (x.col(1).array() - 7.5).square() - 20.0).matrix();
  Kriging model(box);
  model.set_training_values(x, y);
  model.train();
  ASSERT_LT(model.theta().maxCoeff(), 1e-2) << "the fixture no longer gives a smooth, ill-conditioned fit";
  // Sample standard deviation of y: the unit for the jitter bounds.
  const double spread = std::sqrt((y.array() - y.mean()).square().sum() / (y.size() - 1));

  // 21 points, 1e-7 by -3e-7 per step, so the whole segment is about 6.3e-6 long.
  const Eigen::RowVector2d start{1.3, 6.1}, step{1e-7, -3e-7};
  Eigen::MatrixXd segment(21, 2);
  for (Eigen::Index j = 0; j < segment.rows(); ++j) segment.row(j) = start + double(j) * step;
  const Eigen::VectorXd mean = model.predict_values(segment).col(0);
  std::vector<PointPrediction> at;
  for (Eigen::Index j = 0; j < segment.rows(); ++j) at.push_back(model.predict_point(segment.row(j).transpose()));
  // A positive variance at the middle point makes predict_point take the branch that computes a
  // variance gradient rather than returning zeros.
  ASSERT_GT(at[10].variance, 0.0);
  const auto second_difference = [](double a, double b, double c) { return std::abs(a - 2.0 * b + c); };
  const auto second_difference_max = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& c) {
    return (a - 2.0 * b + c).cwiseAbs().maxCoeff();
  };
  double mean_jitter = 0.0, slope_jitter = 0.0, variance_jitter = 0.0, variance_slope_jitter = 0.0;
  // j runs from 1 to 19, giving each interior point one central second difference a - 2b + c.
  for (std::size_t j = 1; j + 1 < at.size(); ++j) {
    const Eigen::Index i = static_cast<Eigen::Index>(j);
    mean_jitter = std::max(mean_jitter, second_difference(mean(i + 1), mean(i), mean(i - 1)));
    slope_jitter = std::max(slope_jitter, second_difference_max(at[j + 1].mean_gradient, at[j].mean_gradient,
                                                                at[j - 1].mean_gradient));
    variance_jitter =
        std::max(variance_jitter, second_difference(at[j + 1].variance, at[j].variance, at[j - 1].variance));
    variance_slope_jitter = std::max(variance_slope_jitter,
                                     second_difference_max(at[j + 1].variance_gradient, at[j].variance_gradient,
                                                           at[j - 1].variance_gradient));
  }
  // Bounds are in units of spread: 1e-8 spread for the mean, 1e-11 spread for its slope, and 1e-11
  // spread^2 for the variance and its slope.
  EXPECT_LT(mean_jitter, 1e-8 * spread);
  EXPECT_LT(slope_jitter, 1e-11 * spread);
  EXPECT_LT(variance_jitter, 1e-11 * spread * spread);
  EXPECT_LT(variance_slope_jitter, 1e-11 * spread * spread);
}

struct DegenerateCase {
  const char* name;
  Eigen::MatrixXd x;
  Eigen::VectorXd y;
};

// Five training sets in [-1, 1] x [2, 4], each degenerate in one way.
std::vector<DegenerateCase> degenerate_cases() {
  const Eigen::MatrixXd box{{-1.0, 1.0}, {2.0, 4.0}};
  Eigen::MatrixXd fixed = uniform_designs(12, box, 3);
  // Coordinate 1 held at 3.0: its sample spread is exactly 0.
  fixed.col(1).setConstant(3.0);
  Eigen::MatrixXd fixed_by_rounding = fixed;
  // Every entry is 2.9 in exact arithmetic. Adding and then subtracting 0.1 or 0.2 can leave
  // rounding-sized differences between rows, so the spread may be tiny rather than 0.
  for (Eigen::Index i = 0; i < fixed.rows(); ++i) fixed_by_rounding(i, 1) = 0.1 * (i % 3) + 2.9 - 0.1 * (i % 3);
  Eigen::MatrixXd close = uniform_designs(10, box, 4);
  close.row(9) = close.row(3);
  // Row 9 copies row 3 and moves 1e-9 in coordinate 0, giving two nearly identical rows of R.
  close(9, 0) += 1e-9;
  const auto smooth = [](const Eigen::MatrixXd& x) {
    return Eigen::VectorXd((x.col(0).array() * 3.0).sin() + x.col(1).array().square());
  };
  // Two designs, the fewest train accepts.
  const Eigen::MatrixXd pair{{-0.5, 2.5}, {0.7, 3.5}};
  return {
      {"constant values", uniform_designs(9, box, 2), Eigen::VectorXd::Constant(9, 0.1)},
      {"fixed coordinate", fixed, smooth(fixed)},
      {"coordinate fixed up to rounding", fixed_by_rounding, smooth(fixed_by_rounding)},
      {"two samples 1e-9 apart", close, smooth(close)},
      {"two samples", pair, smooth(pair)},
  };
}

TEST(Kriging, DegenerateDataTrainsAndInterpolates) {
  const Eigen::MatrixXd box{{-1.0, 1.0}, {2.0, 4.0}};
  const Eigen::MatrixXd elsewhere = uniform_designs(5, box, 8);
  for (const DegenerateCase& c : degenerate_cases()) {
    SCOPED_TRACE(c.name);
    Kriging model(box);
    model.set_training_values(c.x, c.y);
    ASSERT_NO_THROW(model.train());
    const Eigen::MatrixXd mean = model.predict_values(c.x);
    const Eigen::MatrixXd variance = model.predict_variances(c.x);
    for (Eigen::Index i = 0; i < c.x.rows(); ++i) {
      EXPECT_NEAR(mean(i, 0), c.y(i), 1e-7) << "row " << i;
      EXPECT_NEAR(variance(i, 0), 0.0, 1e-9) << "row " << i;
    }
    for (Eigen::Index p = 0; p < elsewhere.rows(); ++p) {
      const PointPrediction all = model.predict_point(elsewhere.row(p).transpose());
      EXPECT_TRUE(std::isfinite(all.mean));
      EXPECT_GE(all.variance, 0.0);
      // A coordinate without spread keeps unit scale: its slopes stay of the
      // size of the data, never blown up by a rounding-sized spread.
      EXPECT_LT(all.mean_gradient.cwiseAbs().maxCoeff(), 1e3);
      EXPECT_LT(all.variance_gradient.cwiseAbs().maxCoeff(), 1e3);
    }
  }
}

// EXPECT_EQ, not NEAR: a constant response must come back bit for bit, even at (-40, 90) far
// outside the box. Its variance and slopes must be exactly 0.
TEST(Kriging, ConstantValuesArePredictedExactlyWithZeroVariance) {
  const Eigen::MatrixXd box{{-1.0, 1.0}, {2.0, 4.0}};
  Kriging model(box);
  model.set_training_values(uniform_designs(6, box, 1), Eigen::VectorXd::Constant(6, -2.5e7));
  model.train();
  const Eigen::MatrixXd far{{0.3, 3.1}, {-40.0, 90.0}};
  EXPECT_EQ(model.predict_values(far), Eigen::MatrixXd::Constant(2, 1, -2.5e7));
  EXPECT_EQ(model.predict_variances(far), Eigen::MatrixXd::Zero(2, 1));
  EXPECT_EQ(model.predict_derivatives(far, 1), Eigen::MatrixXd::Zero(2, 1));
  // topRows(1) because the variance gradient takes exactly one design; it returns a 2 x 1 column.
  EXPECT_EQ(model.predict_variance_gradient(far.topRows(1)), Eigen::MatrixXd::Zero(2, 1));
}

TEST(Kriging, RefusesMisshapenInputAndUseBeforeTraining) {
  const Eigen::MatrixXd box{{0.0, 1.0}, {0.0, 1.0}};
  const Eigen::MatrixXd x = uniform_designs(5, box, 1);
  const Eigen::VectorXd y = x.rowwise().sum();
  Kriging fresh(box);
  expect_error<RuntimeError>([&] { fresh.train(); }, "Kriging training values must be set before train.");
  expect_error<RuntimeError>([&] { fresh.predict_values(x); }, "The Kriging model is not trained.");
  // Two rows of three columns, where xlimits must have one (lower, upper) row per coordinate.
  expect_error<ValueError>([&] { Kriging bad(Eigen::MatrixXd::Zero(2, 3)); },
                           "Kriging xlimits must have one (lower, upper) row per coordinate; got shape (2, 3).");
  expect_error<ValueError>([&] { fresh.set_training_values(Eigen::MatrixXd::Zero(5, 3), y); },
                           "Kriging training designs must have 2 columns; got 3.");
  expect_error<ValueError>([&] { fresh.set_training_values(x, Eigen::MatrixXd::Zero(4, 1)); },
                           "Kriging training values must be 5 x 1; got 4 x 1.");
  Eigen::VectorXd with_nan = y;
  with_nan(2) = std::nan("");
  expect_error<ValueError>([&] { fresh.set_training_values(x, with_nan); }, "Kriging training data must be finite.");
  // One design is accepted by set_training_values; only train refuses it.
  fresh.set_training_values(x.topRows(1), y.topRows(1));
  expect_error<ValueError>([&] { fresh.train(); }, "Kriging training needs at least two training points.");

  Kriging model(box);
  model.set_training_values(x, y);
  model.train();
  expect_error<ValueError>([&] { model.predict_variances(Eigen::MatrixXd::Zero(2, 3)); },
                           "Kriging prediction designs must have 2 columns; got 3.");
  expect_error<ValueError>([&] { model.predict_derivatives(x, 2); },
                           "Kriging derivative coordinate must lie in [0, 2); got 2.");
  expect_error<ValueError>([&] { model.predict_derivatives(x, -1); },
                           "Kriging derivative coordinate must lie in [0, 2); got -1.");
  expect_error<ValueError>([&] { model.predict_variance_gradient(x.topRows(2)); },
                           "Kriging variance gradient takes one design; got 2 rows.");
  // New training values drop the fit.
  model.set_training_values(x, y);
  expect_error<RuntimeError>([&] { model.predict_values(x); }, "The Kriging model is not trained.");
}

}  // namespace
}  // namespace tarnwick::ego
