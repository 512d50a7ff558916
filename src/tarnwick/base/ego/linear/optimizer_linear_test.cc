// The optimizer's linear members on a parsed problem whose constraint bounds
// are stored driver-scaled, as OpenMDAO stores them.

#include <gtest/gtest.h>

#include "support/fake_problem.h"
#include "support/optimizer_harness.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {
namespace {

using namespace testing;

// x in [0, 4]^2; c = 3 x0 + x1 <= 10 and e = x0 - x1 == 1.5, both with
// driver scaler 2, so stored as upper 20 and equals 3.
FakeProblem scaled_linear_problem() {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(array({0, 0})), MetaField::of(array({4, 4})))};
  p.objs = {objective_meta("f")};
  VariableMeta c = constraint_meta("c", MetaField::of(-1e30), MetaField::of(20.0), true);
  c.total_scaler = MetaField::of(2.0);
  VariableMeta e = constraint_meta("e", MetaField::of(-1e30), MetaField::of(1e30), true, MetaField::of(3.0));
  e.total_scaler = MetaField::of(2.0);
  p.cons = {c, e};
  p.values["x"] = array({1, 2});
  p.model = [](FakeProblem& q) {
    const Eigen::VectorXd& x = q.values.at("x").values;
    q.set_scalar("f", x(0) * x(0));
    q.values["c"] = array({3 * x(0) + x(1)});
    q.values["e"] = array({x(0) - x(1)});
  };
  p.run_model("");
  return p;
}

TEST(OptimizerLinearMembers, RecoverPhysicalBoundsAndJudgeDesignsByThem) {
  FakeProblem problem = scaled_linear_problem();
  SoloComm comm;
  RecordingConsole console;
  EgoOptimizer optimizer(problem, comm, console, Controls{});
  optimizer.initialize_linear_constraints(optimizer.get_active_design_vector());

  ASSERT_TRUE(optimizer.linear.affine);
  const AffineModel& affine = *optimizer.linear.affine;
  EXPECT_TRUE(affine.matrix.isApprox((Eigen::Matrix2d() << 3, 1, 1, -1).finished()));
  EXPECT_EQ(affine.upper, Eigen::Vector2d(10.0, 1.5));
  EXPECT_EQ(affine.lower(1), 1.5);
  EXPECT_EQ(optimizer.linear.dependent_indices.size(), 1u);

  EXPECT_TRUE(optimizer.is_linearly_feasible(Eigen::Vector2d(2.0, 0.5)));
  EXPECT_FALSE(optimizer.is_linearly_feasible(Eigen::Vector2d(2.0, 1.0)));        // e = 1 misses 1.5
  EXPECT_TRUE(optimizer.is_linearly_feasible(Eigen::Vector2d(2.0, 0.51), 0.01));  // within 1% of 1.5
}

}  // namespace
}  // namespace tarnwick::ego
