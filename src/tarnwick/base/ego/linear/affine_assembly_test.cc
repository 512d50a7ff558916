/*
 * Checks assemble_affine_model against a hand-built model whose expected matrix, offset and bounds
 * can be worked out by hand. Fixture holds one valid set of inputs, and each test builds a fresh
 * one. The layout test checks that rows follow the order of the linear constraints, that fixed
 * columns drop out and that matrix * x_reference + offset gives back the responses.
 * BadInputsNameWhatIsWrong spoils a fixture per case and compares the exact exception text.
 */
#include "tarnwick/base/ego/linear/affine_assembly.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_problem.h"
#include "support/hand_built_model.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_entry;
using testing::hand_built_model;
using testing::unscaled_response_bounds;

constexpr double inf = std::numeric_limits<double>::infinity();

// x: four entries, flat entry 1 fixed; y: one entry. Active design:
// (x[0], x[2], x[3], y). Constraints: g (nonlinear), then the linear
// constraints c2 (2 x 3, upper 10), c1 (equals 2) and c_fixed (a scalar
// that depends on the fixed entry of x only).
struct Fixture {
  // g is not linear, so only c2, c1 and c_fixed give rows: 6 + 1 + 1 = 8. c1's single value 2
  // becomes both of its bounds, and the expected bounds treat the 1e30 limits as open sides.
  ProblemModel model = hand_built_model(
      {design_entry("x", {4}, {1, 2, 3, 4}, {true, false, true, true}), design_entry("y", {}, {5})},
      {constraint_meta("g", MetaField::of(0.0), MetaField::of(1e30)),
       constraint_meta("c2", MetaField::of(-1e30), MetaField::of(10.0), true),
       constraint_meta("c1", MetaField::of(-1e30), MetaField::of(1e30), true, MetaField::of(2.0)),
       constraint_meta("c_fixed", MetaField::of(-1.0), MetaField::of(1.0), true)},
      {1, 6, 1, 1});
  // One value per active coordinate, in order x[0], x[2], x[3], y.
  Eigen::VectorXd x_reference = Eigen::Vector4d(0.5, -1.0, 2.0, 3.0);
  Totals totals;
  // The shapes differ on purpose (2 x 3, a scalar, one entry); each one is flattened row-major
  // into its rows.
  ResponseValues responses{{"c2", array({2, 3}, {1, 2, 3, 4, 5, 6})},
                           {"c1", NdArray::scalar(9.0)},
                           {"c_fixed", array({-0.5})}};

  Fixture() {
    NdArray c2_x{{24}, Eigen::VectorXd(24)};  // flat, not 6 x 4: only the order counts
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 4; ++j) c2_x.values(4 * i + j) = 10.0 * i + j;
    totals[{"c2", "x"}] = c2_x;
    totals[{"c2", "y"}] = array({6, 1}, {0, -1, -2, -3, -4, -5});
    // The 100 sits on the fixed entry: it must not reach the matrix, and its product with the
    // fixed value goes into c1's offset.
    totals[{"c1", "x"}] = array({1, 4}, {1, 100, 2, 3});
    totals[{"c1", "y"}] = array({1, 1}, {7});
    // Depends only on the fixed entry, so its row is all zeros and its offset equals its response.
    totals[{"c_fixed", "x"}] = array({1, 4}, {0, 5, 0, 0});
    totals[{"c_fixed", "y"}] = array({1, 1}, {0});
  }

  AffineModel assemble() const {
    return assemble_affine_model(model, x_reference, totals, responses, unscaled_response_bounds);
  }
};

TEST(AffineAssembly, RowsFollowConstraintsAndColumnsFollowActiveEntries) {
  const Fixture f;
  const AffineModel affine = f.assemble();

  Eigen::MatrixXd expected(8, 4);
  for (int i = 0; i < 6; ++i) expected.row(i) << 10.0 * i, 10.0 * i + 2, 10.0 * i + 3, -i;
  expected.row(6) << 1, 2, 3, 7;  // the fixed entry's 100 is dropped
  expected.row(7) << 0, 0, 0, 0;
  EXPECT_EQ(affine.matrix, expected);

  Eigen::VectorXd responses(8);
  responses << 1, 2, 3, 4, 5, 6, 9, -0.5;
  // Reconstruction at the reference holds for every row, whatever the fixed entries are.
  EXPECT_TRUE((affine.matrix * f.x_reference + affine.offset).isApprox(responses));
  EXPECT_EQ(affine.offset(7), -0.5);  // a constraint on fixed entries only is its value

  Eigen::VectorXd lower(8), upper(8);
  lower << -inf, -inf, -inf, -inf, -inf, -inf, 2, -1;
  upper << 10, 10, 10, 10, 10, 10, 2, 1;
  EXPECT_EQ(affine.lower, lower);
  EXPECT_EQ(affine.upper, upper);
}

TEST(AffineAssembly, OneScalarConstraintOnOneScalarVariable) {
  const ProblemModel model = hand_built_model({design_entry("x", {1}, {0.0})},
                                              {constraint_meta("c", MetaField::of(1.0), MetaField::of(4.0), true)}, {1});
  const Totals totals{{{"c", "x"}, array({1, 1}, {3.0})}};
  const AffineModel affine = assemble_affine_model(model, Eigen::VectorXd::Constant(1, 2.0), totals,
                                                   {{"c", array({7.0})}}, unscaled_response_bounds);
  EXPECT_EQ(affine.matrix, Eigen::MatrixXd::Constant(1, 1, 3.0));
  EXPECT_EQ(affine.offset, Eigen::VectorXd::Constant(1, 1.0));  // 7 - 3 * 2
  EXPECT_EQ(affine.lower, Eigen::VectorXd::Constant(1, 1.0));
  EXPECT_EQ(affine.upper, Eigen::VectorXd::Constant(1, 4.0));
}

template <class Kind>
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Kind& error) {
    return error.what();
  }
  return "no error";
}

TEST(AffineAssembly, BadInputsNameWhatIsWrong) {
  struct Case {
    std::string what;
    std::function<void(Fixture&)> spoil;
    std::function<std::string(const Fixture&)> error;
    std::string expected;
  };
  auto key = [](const Fixture& f) { return error_of<KeyError>([&] { f.assemble(); }); };
  auto value = [](const Fixture& f) { return error_of<ValueError>([&] { f.assemble(); }); };
  // The responses run c2, c1, c_fixed, so erasing the second removes c1 after c2 has assembled
  // without error.
  const std::vector<Case> cases{
      {"missing response", [](Fixture& f) { f.responses.erase(f.responses.begin() + 1); }, key, "'c1'"},
      {"missing derivative", [](Fixture& f) { f.totals.erase({"c1", "y"}); }, key, "('c1', 'y')"},
      {"derivative of the wrong size",
       [](Fixture& f) { f.totals[{"c2", "x"}].values.conservativeResize(23); }, value,
       "cannot reshape array of size 23 into shape (6,4)"},
      {"reference of the wrong length", [](Fixture& f) { f.x_reference = Eigen::Vector3d(1, 2, 3); }, value,
       "shapes (6,4) and (3,) not aligned: 4 (dim 1) != 3 (dim 0)"},
      {"derivative not finite",
       [](Fixture& f) { f.totals[{"c1", "x"}].values(2) = std::numeric_limits<double>::quiet_NaN(); }, value,
       "Linear constraint 'c1' has values or derivatives that are not finite."},
      {"derivative times its coordinate's range overflows", [](Fixture& f) { f.totals[{"c1", "x"}].values(2) = 1e308; },
       value,
       "Linear constraint 'c1': its derivative with respect to 'x[2]' (1e+308) times that design variable's range "
       "(20) is not a finite number."},
      {"in an entry of an array constraint", [](Fixture& f) { f.totals[{"c2", "y"}].values(4) = -1e308; }, value,
       "Linear constraint 'c2' (entry 4): its derivative with respect to 'y' (-1e+308) times that design "
       "variable's range (20) is not a finite number."},
      {"derivative times a bound overflows",
       [](Fixture& f) {
         // y's bounds become [-1e10 - 1, -1e10]: the range of 1 keeps that product finite, but
         // 1e300 times the largest magnitude overflows, printed by %g as 1e+10.
         f.model.xlimits.row(3) << -1e10 - 1, -1e10;
         f.totals[{"c1", "y"}] = array({1, 1}, {1e300});
       },
       value,
       "Linear constraint 'c1': its derivative with respect to 'y' (1e+300) times the larger magnitude of its "
       "bounds (1e+10) is not a finite number."},
      {"derivatives times the design add up to more than a double holds",
       [](Fixture& f) {
         f.x_reference.setConstant(9.0);
         // Entry 1 is fixed and dropped; each remaining 8e306 * 9 = 7.2e307 is finite, but their
         // sum of 2.16e308 passes the largest double, so the offset overflows.
         f.totals[{"c1", "x"}] = array({1, 4}, {8e306, 0, 8e306, 8e306});
       },
       value, "Linear constraint 'c1': its derivatives times the design do not add up to a finite number."},
      {"no linear constraint", [](Fixture& f) { f.model.linear_constraints.clear(); }, value,
       "need at least one array to concatenate"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps one spoiled input out of the next case.
    Fixture f;
    c.spoil(f);
    EXPECT_EQ(c.error(f), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::ego
