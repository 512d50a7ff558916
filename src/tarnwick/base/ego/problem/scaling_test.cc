/*
 * Tests metadata_scaling and physical_bounds. One set of cases checks that absent, None, scalar
 * and array factors expand to three entries. Another checks that bad shapes and bad values raise
 * the expected ValueError messages, with shape errors taking precedence. A third uses a ref/ref0
 * example to unscale stored bounds while the sentinels pass unchanged. The scale factors are
 * chosen so that most results come out exact.
 */
#include "tarnwick/base/ego/problem/scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_error.h"
#include "support/fake_problem.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::expect_error;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the name and the two factors are set; every case scales a three-entry variable.
VariableMeta scaled(MetaField scaler, MetaField adder) {
  VariableMeta meta;
  meta.name = std::string("v");
  meta.total_scaler = std::move(scaler);
  meta.total_adder = std::move(adder);
  return meta;
}

TEST(MetadataScaling, ExpandsTheFactorsToEveryEntry) {
  struct Case {
    const char* what;
    VariableMeta meta;
    Eigen::VectorXd scaler;
    Eigen::VectorXd adder;
  };
  // "one-entry array, negative" shows that a length-1 array broadcasts like a scalar, and that a
  // negative scaler is accepted because it is nonzero and finite.
  const Case cases[] = {
      {"missing keys", scaled(MetaField::missing_field(), MetaField::missing_field()), Eigen::Vector3d(1, 1, 1),
       Eigen::Vector3d(0, 0, 0)},
      {"None values", scaled(MetaField::none_field(), MetaField::none_field()), Eigen::Vector3d(1, 1, 1),
       Eigen::Vector3d(0, 0, 0)},
      {"single numbers", scaled(MetaField::of(2.0), MetaField::of(-1.0)), Eigen::Vector3d(2, 2, 2),
       Eigen::Vector3d(-1, -1, -1)},
      {"one-entry array, negative", scaled(MetaField::of(array({-0.5})), MetaField::none_field()),
       Eigen::Vector3d(-0.5, -0.5, -0.5), Eigen::Vector3d(0, 0, 0)},
      {"full arrays", scaled(MetaField::of(array({1, 2, 3})), MetaField::of(array({4, 5, 6}))),
       Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6)},
  };
  for (const Case& c : cases) {
    const ScalingPair scaling = metadata_scaling(c.meta, 3);
    EXPECT_EQ(scaling.scaler, c.scaler) << c.what;
    EXPECT_EQ(scaling.adder, c.adder) << c.what;
  }
}

TEST(MetadataScaling, RefusesBadShapesAndValuesInOrder) {
  const std::string scalers = "OpenMDAO driver scalers must be finite and nonzero.";
  const std::string adders = "OpenMDAO driver adders must be finite.";
  struct Case {
    VariableMeta meta;
    std::string message;
  };
  // Cases are ordered from shape errors to value errors. A two-dimensional field fails with
  // NumPy's remapping message rather than the broadcast message.
  const Case cases[] = {
      {scaled(MetaField::of(array({1, 2})), MetaField::none_field()),
       "operands could not be broadcast together with remapped shapes [original->remapped]: (2,)  and "
       "requested shape (3,)"},
      {scaled(MetaField::of(array({3, 1}, {1, 2, 3})), MetaField::none_field()),
       "input operand has more dimensions than allowed by the axis remapping"},
      {scaled(MetaField::of(array({1, 0, 3})), MetaField::none_field()), scalers},
      {scaled(MetaField::of(array({1, kNaN, 3})), MetaField::none_field()), scalers},
      {scaled(MetaField::of(array({1, 2, -kInf})), MetaField::none_field()), scalers},
      {scaled(MetaField::of(0.0), MetaField::of(kInf)), scalers},  // the scaler is tested first
      {scaled(MetaField::of(1.0), MetaField::of(array({0, 0, kInf}))), adders},
      // both arrays are built before either is validated
      {scaled(MetaField::of(0.0), MetaField::of(array({1, 2}))),
       "operands could not be broadcast together with remapped shapes [original->remapped]: (2,)  and "
       "requested shape (3,)"},
  };
  for (const Case& c : cases) expect_error<ValueError>([&] { metadata_scaling(c.meta, 3); }, c.message);
}

// add_design_var('x', lower=[-5, 1], upper=[5, 1], ref=10, ref0=-10) stores
// lower [0.25, 0.55] and upper [0.75, 0.55] with scaler 0.05 and adder 10.
TEST(PhysicalBounds, UnscalesStoredBoundsButNotTheSentinels) {
  // Unscaling works out as 0.25 / 0.05 - 10 = -5, 0.55 / 0.05 - 10 = 1 and 0.75 / 0.05 - 10 = 5;
  // the divisions round, hence the 1e-14 tolerance.
  const ScalingPair ref_scaling{Eigen::Vector4d::Constant(0.05), Eigen::Vector4d::Constant(10.0)};
  EXPECT_TRUE(physical_bounds(Eigen::Vector4d(0.25, 0.55, 0.75, 0.55), ref_scaling)
                  .isApprox(Eigen::Vector4d(-5, 1, 5, 1), 1e-14));
  // Exact ±1e30 entries come back unchanged, and NaN stays NaN.
  const Eigen::VectorXd sentinels = physical_bounds(Eigen::Vector3d(-1e30, 1e30, kNaN), ref_scaling);
  EXPECT_EQ(sentinels.head(2), Eigen::Vector2d(-1e30, 1e30));
  EXPECT_TRUE(std::isnan(sentinels(2)));
  // an explicit -1e30 with scaler -2 and adder 3 is stored as 2e30; it is a
  // bound that was given, unscaled like any other
  const ScalingPair flipped{Eigen::Vector2d::Constant(-2.0), Eigen::Vector2d::Constant(3.0)};
  // 2e30 / -2 - 3 = -1e30 - 3, which rounds to -1e30 in double precision, so exact equality holds.
  EXPECT_EQ(physical_bounds(Eigen::Vector2d(2e30, -2e30), flipped), Eigen::Vector2d(-1e30, 1e30));
  // a negative scaler stores lower above upper; unscaling restores the order
  const ScalingPair negative{Eigen::Vector2d::Constant(-2.0), Eigen::Vector2d::Zero()};
  // -2 / -2 = 1 and -6 / -2 = 3.
  EXPECT_EQ(physical_bounds(Eigen::Vector2d(-2, -6), negative), Eigen::Vector2d(1, 3));
}

}  // namespace
}  // namespace tarnwick::ego
