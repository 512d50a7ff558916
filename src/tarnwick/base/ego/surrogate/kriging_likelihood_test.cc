#include "tarnwick/base/ego/surrogate/kriging_likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tarnwick/base/ego/surrogate/likelihood_search.h"

namespace tarnwick::ego {
namespace {

constexpr double kNugget = 100.0 * std::numeric_limits<double>::epsilon();

// n standardized-looking designs in [-1.7, 1.7]^d and a smooth response.
struct Data {
  Eigen::MatrixXd x;
  Eigen::VectorXd y;
};

Data smooth_data(Eigen::Index n, Eigen::Index d, unsigned seed) {
  std::mt19937 generator(seed);
  Data data{Eigen::MatrixXd(n, d), Eigen::VectorXd(n)};
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index l = 0; l < d; ++l) data.x(i, l) = 3.4 * (generator() / 4294967296.0) - 1.7;
  for (Eigen::Index i = 0; i < n; ++i)
    data.y(i) = std::sin(2.0 * data.x(i, 0)) + 0.3 * data.x.row(i).squaredNorm() + data.x(i, 0) * data.x(i, d - 1);
  return data;
}

// J computed the long way: dense inverse and determinant of R.
double dense_objective(const Data& data, const Eigen::VectorXd& theta) {
  const Eigen::Index n = data.x.rows();
  Eigen::MatrixXd r(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      r(i, j) = std::exp(-(theta.array() * (data.x.row(i) - data.x.row(j)).transpose().array().square()).sum()) +
                (i == j ? kNugget : 0.0);
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(r);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(n);
  const double beta = ones.dot(lu.solve(data.y)) / ones.dot(lu.solve(ones));
  const Eigen::VectorXd residual = data.y - beta * ones;
  const double sigma2 = residual.dot(lu.solve(residual)) / double(n);
  return std::log(sigma2) + std::log(lu.determinant()) / double(n);
}

TEST(ConcentratedLikelihood, ValueMatchesDenseFormulaAndGradientMatchesFiniteDifferences) {
  const Data data = smooth_data(30, 3, 7);
  ConcentratedLikelihood likelihood(data.x, data.y, kNugget);
  for (const Eigen::Vector3d& psi : {Eigen::Vector3d(-1.0, 0.0, 0.5), Eigen::Vector3d(0.8, -2.0, -0.3),
                                    Eigen::Vector3d(1.2, 1.0, 1.1)}) {
    Eigen::VectorXd gradient;
    const std::optional<double> value = likelihood.evaluate(psi, &gradient);
    ASSERT_TRUE(value.has_value()) << psi.transpose();
    EXPECT_NEAR(*value, dense_objective(data, Eigen::pow(10.0, psi.array()).matrix()), 1e-8);
    for (int l = 0; l < 3; ++l) {
      const double h = 1e-5;
      Eigen::VectorXd up = psi, down = psi;
      up(l) += h;
      down(l) -= h;
      const double difference = (*likelihood.evaluate(up, nullptr) - *likelihood.evaluate(down, nullptr)) / (2 * h);
      EXPECT_NEAR(gradient(l), difference, 1e-6 * std::max(1.0, std::abs(difference))) << "psi " << psi.transpose()
                                                                                        << ", coordinate " << l;
    }
  }
}

// Without a nugget, R(theta) of 200 points fails to factor for every theta
// below about 10^0.7: those thetas are rejected, and the search still ends at
// one that factors.
TEST(ConcentratedLikelihood, ThetaWhoseCorrelationDoesNotFactorIsRejected) {
  const Data data = smooth_data(200, 2, 3);
  ConcentratedLikelihood likelihood(data.x, data.y, 0.0);
  Eigen::VectorXd gradient;
  EXPECT_FALSE(likelihood.evaluate(Eigen::VectorXd::Constant(2, kLog10ThetaLower), &gradient).has_value());
  EXPECT_FALSE(likelihood.evaluate(Eigen::VectorXd::Constant(2, -1.0), &gradient).has_value());
  const std::optional<double> at_upper = likelihood.evaluate(Eigen::VectorXd::Constant(2, kLog10ThetaUpper), nullptr);
  ASSERT_TRUE(at_upper.has_value());

  const std::optional<Eigen::VectorXd> psi = search_log10_theta(likelihood);
  ASSERT_TRUE(psi.has_value());
  const std::optional<double> at_optimum = likelihood.evaluate(*psi, nullptr);
  ASSERT_TRUE(at_optimum.has_value()) << psi->transpose();
  EXPECT_LT(*at_optimum, *at_upper);
}

// The search ends at a bounded stationary point: a zero slope inside the
// bounds, a slope pointing out of the box at an active bound.
TEST(LikelihoodSearch, EndsAtABoundedStationaryPoint) {
  for (const auto& [n, d, seed] : {std::tuple{12, 2, 1u}, std::tuple{40, 4, 2u}, std::tuple{150, 3, 5u}}) {
    const Data data = smooth_data(n, d, seed);
    ConcentratedLikelihood likelihood(data.x, data.y, kNugget);
    const std::optional<Eigen::VectorXd> psi = search_log10_theta(likelihood);
    ASSERT_TRUE(psi.has_value());
    Eigen::VectorXd gradient;
    ASSERT_TRUE(likelihood.evaluate(*psi, &gradient).has_value());
    for (Eigen::Index l = 0; l < d; ++l) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", d " << d << ", coordinate " << l << ", psi " << (*psi)(l));
      EXPECT_GE((*psi)(l), kLog10ThetaLower);
      EXPECT_LE((*psi)(l), kLog10ThetaUpper);
      if ((*psi)(l) <= kLog10ThetaLower + 1e-3)
        EXPECT_GT(gradient(l), -1e-3);
      else if ((*psi)(l) >= kLog10ThetaUpper - 1e-3)
        EXPECT_LT(gradient(l), 1e-3);
      else
        EXPECT_NEAR(gradient(l), 0.0, 1e-2);
    }
  }
}

// A quadratic bowl around `center`, rejecting every point with psi_0 below
// `wall`: the search finds the bowl's lowest point in the box, and stops at
// the wall of rejected points without ever returning one.
TEST(LikelihoodSearch, FindsTheLowestAcceptedPointInTheBox) {
  struct Case {
    Eigen::Vector2d center;
    double wall;
    Eigen::Vector2d expected;
    double tolerance;
  };
  const std::vector<Case> cases{
      {{-1.0, 0.5}, -10.0, {-1.0, 0.5}, 1e-3},                          // inside
      {{-8.0, 3.0}, -10.0, {kLog10ThetaLower, kLog10ThetaUpper}, 1e-3},  // beyond both bounds
      // Behind the wall, where the line search stalls: on the wall, below
      // the best scanned value (1.35^2 + 1.65^2 at psi = -1.35).
      {{-3.0, 0.0}, -2.0, {-2.0, -0.8}, 0.2},
  };
  for (const Case& c : cases) {
    int evaluations = 0;
    const LikelihoodObjective bowl = [&](const Eigen::VectorXd& psi, Eigen::VectorXd* gradient) -> std::optional<double> {
      ++evaluations;
      if (psi(0) < c.wall) return std::nullopt;
      if (gradient != nullptr) *gradient = 2.0 * (psi - c.center);
      return (psi - c.center).squaredNorm();
    };
    const std::optional<Eigen::VectorXd> psi = search_log10_theta(bowl, 2);
    ASSERT_TRUE(psi.has_value());
    EXPECT_GE((*psi)(0), c.wall);
    EXPECT_LT((*psi - c.expected).norm(), c.tolerance) << "center " << c.center.transpose() << ": " << psi->transpose();
    EXPECT_LE(evaluations, 12 + 100);
  }
  const LikelihoodObjective nowhere = [](const Eigen::VectorXd&, Eigen::VectorXd*) -> std::optional<double> {
    return std::nullopt;
  };
  EXPECT_FALSE(search_log10_theta(nowhere, 3).has_value());
}

TEST(LikelihoodSearch, AnErrorOfTheObjectiveStopsTheSearchAndComesOutUnchanged) {
  struct ObjectiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int calls_after_error = 0;
  bool raised = false;
  const LikelihoodObjective failing = [&](const Eigen::VectorXd& psi, Eigen::VectorXd* gradient) -> std::optional<double> {
    if (raised) ++calls_after_error;
    if (gradient != nullptr) {  // the first call of the local search
      raised = true;
      throw ObjectiveError("model broke");
    }
    return psi.squaredNorm();
  };
  try {
    search_log10_theta(failing, 2);
    ADD_FAILURE() << "no error";
  } catch (const ObjectiveError& error) {
    EXPECT_STREQ(error.what(), "model broke");
  }
  EXPECT_EQ(calls_after_error, 0);
}

}  // namespace
}  // namespace tarnwick::ego
