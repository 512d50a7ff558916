/*
 * Checks response_bounds and check_constraint_bounds against fake constraint metadata that the
 * helpers below build. Stored bounds are unscaled first. Then lower entries at or below -1e20 and
 * upper entries at or above 1e20 become IEEE infinities. Targets are never thresholded.
 * check_constraint_bounds refuses bounds that no value can meet. The tests cover equalities,
 * inequalities, driver scaling, the sentinels and malformed fields. Expected arrays are mostly
 * compared exactly, because most cases involve either no arithmetic or divisions that come out
 * exact.
 */
#include "tarnwick/base/ego/problem/response_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_error.h"
#include "support/fake_problem.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::expect_error;

// An open side comes back as this IEEE infinity, never as the stored 1e30, so expectations written
// with it also show that the thresholds were applied.
constexpr double kInf = std::numeric_limits<double>::infinity();

VariableMeta inequality(MetaField lower, MetaField upper) {
  return constraint_meta("c", std::move(lower), std::move(upper));
}

// Lower and upper are the unscaled sentinels -1e30 and 1e30, so a case that ignores equals would
// show -inf and +inf instead of the target.
VariableMeta equality(MetaField equals) {
  return constraint_meta("c", MetaField::of(-1e30), MetaField::of(1e30), false, std::move(equals));
}

// Both factors are set together; response_bounds then unscales every non-sentinel stored bound as
// stored / scaler - adder before any threshold applies.
VariableMeta with_scaling(VariableMeta meta, double scaler, double adder) {
  meta.total_scaler = MetaField::of(scaler);
  meta.total_adder = MetaField::of(adder);
  return meta;
}

TEST(ResponseBounds, UnscaledMetadata) {
  struct Case {
    const char* what;
    VariableMeta meta;
    Eigen::Index size;
    Eigen::VectorXd lower;
    Eigen::VectorXd upper;
  };
  // A worked case is "each threshold on its own side": lower 2e20 lies beyond 1e20 but on the
  // upper side, so it stays finite, and likewise upper -2e20. "no threshold on targets" keeps 1e30
  // in both arrays. "size 0" yields two empty vectors.
  const Case cases[] = {
      {"zero target is an equality", equality(MetaField::of(0.0)), 3, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
      {"equals wins over lower and upper", equality(MetaField::of(5.0)), 2, Eigen::Vector2d(5, 5),
       Eigen::Vector2d(5, 5)},
      {"no threshold on targets", equality(MetaField::of(1e30)), 1, Eigen::VectorXd::Constant(1, 1e30),
       Eigen::VectorXd::Constant(1, 1e30)},
      {"None equals reads the bounds", equality(MetaField::none_field()), 1, Eigen::VectorXd::Constant(1, -kInf),
       Eigen::VectorXd::Constant(1, kInf)},
      {"thresholds are inclusive", inequality(MetaField::of(-1e20), MetaField::of(1e20)), 1,
       Eigen::VectorXd::Constant(1, -kInf), Eigen::VectorXd::Constant(1, kInf)},
      {"inside the thresholds", inequality(MetaField::of(-5e19), MetaField::of(5e19)), 1,
       Eigen::VectorXd::Constant(1, -5e19), Eigen::VectorXd::Constant(1, 5e19)},
      {"each threshold on its own side", inequality(MetaField::of(2e20), MetaField::of(-2e20)), 1,
       Eigen::VectorXd::Constant(1, 2e20), Eigen::VectorXd::Constant(1, -2e20)},
      {"scalar and per-entry bounds", inequality(MetaField::of(-1.0), MetaField::of(array({1, 2, 3, 4}))), 4,
       Eigen::Vector4d::Constant(-1.0), Eigen::Vector4d(1, 2, 3, 4)},
      {"size 0", inequality(MetaField::of(0.0), MetaField::of(1.0)), 0, Eigen::VectorXd(0), Eigen::VectorXd(0)},
  };
  // Each case compares both arrays exactly, so -inf against -inf matches, and c.what labels the
  // failing case.
  for (const Case& c : cases) {
    const ResponseBounds bounds = response_bounds(c.meta, c.size);
    EXPECT_EQ(bounds.lower, c.lower) << c.what;
    EXPECT_EQ(bounds.upper, c.upper) << c.what;
  }
}

// Stored bounds are driver-scaled: stored = (physical + adder) * scaler.
TEST(ResponseBounds, UnscalesEveryStoredBoundButTheSentinels) {
  // add_constraint('h', equals=0.5, scaler=3.0) stores equals 1.5
  const ResponseBounds h = response_bounds(with_scaling(equality(MetaField::of(1.5)), 3.0, 0.0), 2);
  // 1.5 / 3.0 - 0.0 = 0.5; isApprox allows for the division's rounding.
  EXPECT_TRUE(h.lower.isApprox(Eigen::Vector2d(0.5, 0.5)));
  EXPECT_EQ(h.upper, h.lower);

  // ref=10, ref0=-10 (scaler 0.05, adder 10); lower absent, upper 5
  const ResponseBounds g =
      response_bounds(with_scaling(inequality(MetaField::of(-1e30), MetaField::of(0.75)), 0.05, 10.0), 1);
  // The stored -1e30 is the exact sentinel, so it passes unscaled and then falls at or below
  // -1e20, becoming -inf. Upper: 0.75 / 0.05 - 10 = 15 - 10 = 5.
  EXPECT_EQ(g.lower(0), -kInf);
  EXPECT_NEAR(g.upper(0), 5.0, 1e-12);

  // a negative scaler stores lower above upper; unscaled they are in order
  const ResponseBounds flipped =
      response_bounds(with_scaling(inequality(MetaField::of(-2.0), MetaField::of(-6.0)), -2.0, 0.0), 1);
  // -2 / -2 = 1 and -6 / -2 = 3, so the stored order (lower -2 above upper -6) reverses.
  EXPECT_EQ(flipped.lower(0), 1.0);
  EXPECT_EQ(flipped.upper(0), 3.0);

  // a physical bound beyond the threshold is absent even when its stored
  // value is not: 1e15 stored with scaler 1e-6 is 1e21
  const ResponseBounds large =
      response_bounds(with_scaling(inequality(MetaField::of(-1e15), MetaField::of(1e15)), 1e-6, 0.0), 1);
  // -1e15 / 1e-6 = -1e21, at or below -1e20, so it becomes -inf; the upper side mirrors this.
  EXPECT_EQ(large.lower(0), -kInf);
  EXPECT_EQ(large.upper(0), kInf);
}

TEST(ResponseBounds, BadMetadata) {
  expect_error<ValueError>(
      [] {
        // A three-entry lower cannot broadcast to size 4, so NumPy's broadcasting message is
        // expected verbatim.
        response_bounds(inequality(MetaField::of(array({1, 2, 3})), MetaField::of(9.0)), 4);
      },
      "operands could not be broadcast together with remapped shapes [original->remapped]: (3,)  and requested "
      "shape (4,)");
  // A missing "upper" field raises KeyError naming the key.
  expect_error<KeyError>([] { response_bounds(inequality(MetaField::of(0.0), MetaField::missing_field()), 1); },
                         "'upper'");
  // A zero scaler is refused by the scaling check that response_bounds runs before any bound is
  // read.
  expect_error<ValueError>(
      [] { response_bounds(with_scaling(inequality(MetaField::of(0.0), MetaField::of(1.0)), 0.0, 0.0), 1); },
      "OpenMDAO driver scalers must be finite and nonzero.");
  // a None bound is NaN, neither absent nor finite
  const ResponseBounds none = response_bounds(inequality(MetaField::none_field(), MetaField::of(1.0)), 1);
  // Only the None side is checked; NaN matches nothing under EXPECT_EQ, so isnan is needed.
  EXPECT_TRUE(std::isnan(none.lower(0)));
}

// OpenMDAO stores an infinite bound as +-1e30, scaled where it was given: on
// its closed side it leaves no value within it, on its open side it is no
// bound. Judged on the physical bounds.
TEST(CheckConstraintBounds, BoundsNoValueCanMeet) {
  struct Case {
    const char* what;
    VariableMeta meta;
    Eigen::Index size;
    const char* message;  ///< none: accepted
  };
  // Worked case: stored -2e30 has magnitude 2e30, not the sentinel, so it unscales to -2e30 / -2 =
  // 1e30, a lower bound at or above 1e20, and is refused. With adder 1, 2e30 / -2 - 1 rounds to
  // -1e30, which is a lower bound on its open side and is accepted.
  const Case cases[] = {
      {"lower=inf", inequality(MetaField::of(1e30), MetaField::of(1e30)), 1,
       "Constraint 'c' has an infinite lower bound (1e+30), which no value can meet."},
      {"one entry's upper=-inf", inequality(MetaField::of(-1e30), MetaField::of(array({0, -1e30}))), 2,
       "Constraint 'c[1]' has an infinite upper bound (-1e+30), which no value can meet."},
      {"equals=-inf", equality(MetaField::of(-1e30)), 1,
       "Constraint 'c' has an infinite equals bound (-1e+30), which no value can meet."},
      {"lower=inf with scaler -2", with_scaling(inequality(MetaField::of(-2e30), MetaField::of(1e30)), -2.0, 0.0), 1,
       "Constraint 'c' has an infinite lower bound (1e+30), which no value can meet."},
      {"lower=-inf, upper=inf with scaler -2, adder 1",
       with_scaling(inequality(MetaField::of(2e30), MetaField::of(-2e30)), -2.0, 1.0), 1, nullptr},
      {"an IEEE infinity on the open sides", inequality(MetaField::of(-kInf), MetaField::of(kInf)), 1, nullptr},
  };
  for (const Case& c : cases) {
    // The trace labels any failure inside expect_error; a null message means the bounds must be
    // accepted without an exception.
    SCOPED_TRACE(c.what);
    if (c.message)
      expect_error<ValueError>([&] { check_constraint_bounds(c.meta, c.size); }, c.message);
    else
      EXPECT_NO_THROW(check_constraint_bounds(c.meta, c.size));
  }
}

}  // namespace
}  // namespace tarnwick::ego
