/*
 * Checks the broadcasting helpers against NumPy's behaviour. It covers repeating a scalar or
 * one-entry array (also to length zero), refusing other lengths and extra dimensions with NumPy's
 * exact messages, reading None and missing fields, and the common length of two operands.
 */
#include "tarnwick/base/ego/problem/broadcast.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/expect_error.h"
#include "support/fake_problem.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::expect_error;

TEST(BroadcastFlat, RepeatsOneValueAndKeepsAFullVector) {
  struct Case {
    NdArray value;
    Eigen::Index size;
    Eigen::VectorXd expected;
  };
  // The last two cases show that a scalar or one-entry array spreads to length zero as an empty
  // vector.
  const Case cases[] = {
      {NdArray::scalar(2.0), 3, Eigen::Vector3d(2, 2, 2)},
      {array({-1.0}), 3, Eigen::Vector3d(-1, -1, -1)},
      {array({1.0, 2.0, 3.0}), 3, Eigen::Vector3d(1, 2, 3)},
      {NdArray::scalar(2.0), 0, Eigen::VectorXd(0)},
      {array({4.0}), 0, Eigen::VectorXd(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(broadcast_flat(c.value, c.size), c.expected) << shape_text(c.value.shape);
}

// The texts are NumPy's own (np.broadcast_to(np.zeros(shape), (size,))).
TEST(BroadcastFlat, RefusesOtherShapesWithNumPysText) {
  struct Case {
    NdArray value;
    Eigen::Index size;
    std::string message;
  };
  const std::string remapped = "operands could not be broadcast together with remapped shapes [original->remapped]: ";
  const std::string dimensions = "input operand has more dimensions than allowed by the axis remapping";
  // A two-entry array against length 0 is refused, unlike the one-entry array accepted above.
  const Case cases[] = {
      {array({0, 0, 0}), 5, remapped + "(3,)  and requested shape (5,)"},
      {array({0, 0}), 0, remapped + "(2,)  and requested shape (0,)"},
      {array({2, 2}, {1, 2, 3, 4}), 4, dimensions},  // size entries, but two dimensions
      {array({1, 1}, {1}), 1, dimensions},
  };
  for (const Case& c : cases) {
    // broadcasts_to must report failure for exactly the inputs on which broadcast_flat throws.
    EXPECT_FALSE(broadcasts_to(c.value, c.size));
    expect_error<ValueError>([&] { broadcast_flat(c.value, c.size); }, c.message);
  }
}

TEST(FieldArray, NoneIsNaNAndMissingIsAKeyError) {
  const NdArray none = field_array(MetaField::none_field(), "lower");
  EXPECT_EQ(none.ndim(), 0u);
  EXPECT_TRUE(std::isnan(none.values(0)));
  expect_error<KeyError>([] { field_array(MetaField::missing_field(), "lower"); }, "'lower'");
}

TEST(BroadcastLength, SpreadsOneEntryAndRefusesOtherLengths) {
  EXPECT_EQ(broadcast_length(3, 3), 3);
  // A one-entry operand spreads on either side.
  EXPECT_EQ(broadcast_length(1, 3), 3);
  EXPECT_EQ(broadcast_length(3, 1), 3);
  expect_error<ValueError>([] { broadcast_length(3, 2); },
                           "operands could not be broadcast together with shapes (3,) (2,) ");
}

}  // namespace
}  // namespace tarnwick::ego
