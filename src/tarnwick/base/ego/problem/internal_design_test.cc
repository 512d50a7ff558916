/*
 * Checks the conversion between physical and driver-scaled design coordinates on a one-process
 * fake problem, and the optimizer's default constraint tolerance. Each test builds its problem
 * with scaled_coordinates, whose stored bounds are already scaled, then constructs an EgoOptimizer
 * and compares its results with values worked out by hand.
 */
#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/fake_problem.h"
#include "support/optimizer_harness.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::design_var_meta;
using testing::expect_error;
using testing::FakeProblem;
using testing::objective_meta;

// Design variables "x0", "x1", ... of one entry each, physical bounds [0, 10],
// with the given driver scalers and adders (bounds stored scaled).
FakeProblem scaled_coordinates(const std::vector<std::pair<double, double>>& scaling) {
  FakeProblem problem;
  problem.objs = {objective_meta("f")};
  problem.values["f"] = array({0.0});
  for (std::size_t i = 0; i < scaling.size(); ++i) {
    const auto [scaler, adder] = scaling[i];
    std::string name = "x";
    name += std::to_string(i);
    // Stored bounds are scaled: for scaler 2 and adder 1 they are 2*1 = 2 and 2*(10+1) = 22, which
    // map back to the physical 0 and 10.
    VariableMeta meta = design_var_meta(name, MetaField::of(scaler * adder), MetaField::of(scaler * (10 + adder)));
    meta.total_scaler = MetaField::of(scaler);
    meta.total_adder = MetaField::of(adder);
    problem.dvs.push_back(meta);
    problem.values[name] = array({1.0});
  }
  return problem;
}

class ScaledCoordinates : public ::testing::Test {
 protected:
  testing::SoloComm comm;
  testing::RecordingConsole console;
};

TEST_F(ScaledCoordinates, ScalesPerCoordinateAndBack) {
  FakeProblem problem = scaled_coordinates({{2.0, 1.0}, {-0.5, 0.0}});
  EgoOptimizer optimizer(problem, comm, console, Controls{});
  const Eigen::Vector2d x(3.0, 4.0);
  // Scaling is scaler * (x + adder): 2*(3+1) = 8 and -0.5*(4+0) = -2.
  EXPECT_EQ(optimizer.scale_internal_design(x), Eigen::Vector2d(8.0, -2.0));
  EXPECT_EQ(optimizer.unscale_internal_design(Eigen::Vector2d(8.0, -2.0)), x);
  // rows: scaled bounds (2, 22) and (0, -5) put in increasing order
  EXPECT_EQ(optimizer.model.internal_xlimits, (Eigen::Matrix2d() << 2, 22, -5, 0).finished());
}

TEST_F(ScaledCoordinates, SpreadsOneValueAndRefusesOtherLengths) {
  FakeProblem problem = scaled_coordinates({{2.0, 1.0}, {-0.5, 0.0}});
  EgoOptimizer optimizer(problem, comm, console, Controls{});
  // A one-entry vector is spread over both coordinates: 2*(4+1) = 10 and -0.5*4 = -2.
  EXPECT_EQ(optimizer.scale_internal_design(Eigen::VectorXd::Constant(1, 4.0)), Eigen::Vector2d(10.0, -2.0));
  expect_error<ValueError>([&] { optimizer.unscale_internal_design(Eigen::Vector3d(1, 2, 3)); },
                           "operands could not be broadcast together with shapes (3,) (2,) ");
}

TEST_F(ScaledCoordinates, ConstraintToleranceDefaultsToCstrTol) {
  FakeProblem problem = scaled_coordinates({{1.0, 0.0}});
  Controls controls;
  controls.cstr_tol = 2e-3;
  EgoOptimizer optimizer(problem, comm, console, controls);
  // The expected values fit cstr_tol times |value| with 1 as the least factor: 2e-3*250 = 0.5,
  // 2e-3*500 = 1.0, and a zero value gives 2e-3.
  EXPECT_DOUBLE_EQ(optimizer.constraint_tolerance(-250.0), 0.5);
  EXPECT_EQ(optimizer.constraint_tolerance(-250.0, 0.0), 0.0);  // a given zero is used
  EXPECT_TRUE(optimizer.constraint_tolerance(Eigen::Vector2d(0.0, 500.0)).isApprox(Eigen::Vector2d(2e-3, 1.0)));
}

}  // namespace
}  // namespace tarnwick::ego
