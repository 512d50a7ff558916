/*
 * Tests affine_departures on hand-built affine models. A table of bounds and analysed values over
 * x = (1, 2) checks when an entry departs, and that each constraint is reported at most once, at
 * its first departing entry. A steep row checks the rounding term of the allowance. A last test
 * checks the numbers each departure carries, and the empty answer when the values do not add up to
 * the model's rows.
 */
#include "tarnwick/base/ego/evaluation/affine_departure.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::ego {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Rows over x = (1, 2): a = x0 + x1 (3) with bounds [lower, upper]; b, two
// entries x0 (1) and x1 (2), both <= 10.
AffineModel two_constraints(double lower, double upper) {
  Eigen::MatrixXd matrix(3, 2);
  // The rows are a = x0 + x1, then b's entries x0 and x1; with zero offsets the predictions at x =
  // (1, 2) are 3, 1 and 2.
  matrix << 1, 1, 1, 0, 0, 1;
  return AffineModel{matrix, Eigen::Vector3d::Zero(), Eigen::Vector3d(lower, -inf, -inf),
                     Eigen::Vector3d(upper, 10, 10)};
}

using Values = std::vector<std::pair<std::string, Eigen::VectorXd>>;

TEST(AffineDeparture, BeyondTheAllowanceAtTheBoundOncePerConstraint) {
  struct Case {
    std::string name;
    double lower, upper, a;  // the bounds of a and its analysed value
    Eigen::Vector2d b;
    std::vector<std::string> expected;  // "name entry" of each departure
  };
  // With relative_tol 1e-3 and an upper bound of 5, a's allowance is 1e-3 * max(5, 1) = 5e-3, so
  // 3.005 agrees while 3.0051 and 2.9949 depart. At a bound of 0.01 the floor of 1 gives 1e-3, so
  // 3.0011 departs. A lower bound of -100 allows 0.1, so the upper bound's 5e-3 is taken. b's
  // bound of 10 allows 1e-2, so 2.02 departs.
  const std::vector<Case> cases{
      {"agreeing", -inf, 5.0, 3.0, {1, 2}, {}},
      {"at the allowance", -inf, 5.0, 3.005, {1, 2}, {}},  // 1e-3 * 5
      {"beyond it", -inf, 5.0, 3.0051, {1, 2}, {"a 0"}},
      {"below the prediction alike", -inf, 5.0, 2.9949, {1, 2}, {"a 0"}},
      {"unit floor at a small bound", -inf, 0.01, 3.0011, {1, 2}, {"a 0"}},
      {"the smaller of two allowances", -100.0, 5.0, 3.0051, {1, 2}, {"a 0"}},
      {"equality target", 5.0, 5.0, 2.99, {1, 2}, {"a 0"}},
      {"no finite bound: not compared", -inf, inf, 40.0, {1, 2}, {}},
      {"NaN bounds: not compared", nan, nan, 40.0, {1, 2}, {}},
      {"first departing entry only", -inf, 5.0, 3.0, {1.5, 7}, {"b 0"}},
      {"second entry", -inf, 5.0, 3.0, {1, 2.02}, {"b 1"}},
      {"every constraint", -inf, 5.0, 9.0, {1, 9}, {"a 0", "b 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Values values{{"a", Eigen::VectorXd::Constant(1, c.a)}, {"b", c.b}};
    std::vector<std::string> found;
    for (const AffineDeparture& d : affine_departures(two_constraints(c.lower, c.upper), Eigen::Vector2d(1, 2),
                                                      values, 1e-3))
      found.push_back(d.name + " " + std::to_string(d.entry));
    EXPECT_EQ(found, c.expected);
  }
}

TEST(AffineDeparture, RowsFarLargerThanTheirBoundsDepartOnlyBeyondTheirRounding) {
  // 1e153 * (x0 - x1) <= 0 at x = (0.25, 0.5): terms of 1e152, a bound of 0.
  Eigen::MatrixXd matrix(1, 2);
  matrix << 1e153, -1e153;
  const AffineModel steep{matrix, Eigen::VectorXd::Zero(1), Eigen::VectorXd::Constant(1, -inf),
                          Eigen::VectorXd::Zero(1)};
  const Eigen::Vector2d x(0.25, 0.5);
  const double exact = -0.25e153;
  // The rounding allowance, about 64 ulps of |matrix| |x| = 0.75e153, dwarfs 1e-3 * max(0, 1). A
  // relative error of 4e-16 on the exact value stays inside it; one of 1e-9 does not.
  for (const auto& [analysed, departs] : {std::pair{exact * (1 + 4e-16), false}, std::pair{exact * (1 + 1e-9), true}})
    EXPECT_EQ(affine_departures(steep, x, {{"c", Eigen::VectorXd::Constant(1, analysed)}}, 1e-3).size(),
              departs ? 1u : 0u)
        << analysed;
}

TEST(AffineDeparture, CarriesTheValuesAndSkipsValuesThatDoNotFitTheModel) {
  const Values values{{"a", Eigen::VectorXd::Constant(1, 3.5)}, {"b", Eigen::Vector2d(1, 2)}};
  const auto departures = affine_departures(two_constraints(-inf, 5.0), Eigen::Vector2d(1, 2), values, 1e-3);
  // Only a departs, 3.5 against 3.0; b's values match their predictions exactly.
  ASSERT_EQ(departures.size(), 1u);
  EXPECT_EQ(departures[0].analysed, 3.5);
  EXPECT_EQ(departures[0].predicted, 3.0);
  // The allowance is 1e-3 * 5 plus the rounding of a row this small, hence a near-equality check.
  EXPECT_DOUBLE_EQ(departures[0].allowance, 5e-3);

  // Two one-entry values make two rows, not the model's three, so nothing is compared even though
  // 99 would depart.
  const Values too_few{{"a", Eigen::VectorXd::Constant(1, 99.0)}, {"b", Eigen::VectorXd::Constant(1, 99.0)}};
  EXPECT_TRUE(affine_departures(two_constraints(-inf, 5.0), Eigen::Vector2d(1, 2), too_few, 1e-3).empty());
}

}  // namespace
}  // namespace tarnwick::ego
