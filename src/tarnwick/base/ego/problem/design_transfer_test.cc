/*
 * Exercises the optimizer's moves between the active design vector and the problem's variables on
 * a fake problem that logs each get_val and set_val. The fixture gives A one fixed entry, a scalar
 * B and a wholly fixed C, so the active vector has four coordinates: three from A and one from B.
 * The tests check the order of writes, that fixed entries are written with their construction-time
 * values, that a distributed variable is written flat, and that a wrong size throws before
 * anything is written.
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

// A: 2x2, flat entry 1 fixed (bounds 5, value 9 at construction);
// B: a plain number; C: every entry fixed.
FakeProblem transfer_problem() {
  FakeProblem problem;
  problem.dvs = {design_var_meta("A", MetaField::of(array({0, 5, 0, 0})), MetaField::of(array({10, 5, 10, 10}))),
                 design_var_meta("B", MetaField::of(-10.0), MetaField::of(10.0)),
                 design_var_meta("C", MetaField::of(1.0), MetaField::of(1.0))};
  problem.objs = {objective_meta("f")};
  problem.values = {
      {"A", array({2, 2}, {0, 9, 0, 0})}, {"B", NdArray::scalar(0.0)}, {"C", array({1.0})}, {"f", array({0.0})}};
  return problem;
}

class DesignTransfer : public ::testing::Test {
 protected:
  std::vector<std::string> log_since(std::size_t start) const {
    // Keeps only the calls logged from start on, so each test compares just the calls made by the
    // step under test.
    return {problem.log.begin() + static_cast<std::ptrdiff_t>(start), problem.log.end()};
  }

  FakeProblem problem = transfer_problem();
  testing::SoloComm comm;
  testing::RecordingConsole console;
  EgoOptimizer optimizer{problem, comm, console, Controls{}};
};

TEST_F(DesignTransfer, WritesWholeValuesAndReadsTheActiveEntriesBack) {
  const std::size_t start = problem.log.size();
  optimizer.set_design_variables(Eigen::Vector4d(1, 2, 3, 4));
  // C, wholly fixed, is written with its value at construction.
  EXPECT_EQ(log_since(start), (std::vector<std::string>{"set_val A", "set_val B", "set_val C"}));
  EXPECT_EQ(problem.values["A"].shape, (Shape{2, 2}));
  // With x = (1, 2, 3, 4), A takes 1, 2 and 3 at its active flat entries 0, 2 and 3 and keeps 9 at
  // fixed entry 1, and B takes 4.
  EXPECT_EQ(problem.values["A"].values, Eigen::Vector4d(1, 9, 2, 3));
  EXPECT_TRUE(problem.values["B"].shape.empty());
  EXPECT_EQ(problem.values["B"].values, Eigen::VectorXd::Constant(1, 4.0));

  const std::size_t read_start = problem.log.size();
  EXPECT_EQ(optimizer.get_active_design_vector(), Eigen::Vector4d(1, 2, 3, 4));
  // C has no active entry, so reading skips it even though writing does not.
  EXPECT_EQ(log_since(read_start), (std::vector<std::string>{"get_val A", "get_val B"}));
}

TEST_F(DesignTransfer, ReadsTheCurrentValuesButWritesFixedEntriesFromConstruction) {
  problem.values["A"] = array({2, 2}, {7, 8, 6, 5});  // the caller changes active and fixed entries
  problem.values["C"] = array({4.0});
  // A's active flat entries 0, 2 and 3 read 7, 6 and 5, and B reads 0; the caller's change to C is
  // never read.
  EXPECT_EQ(optimizer.get_active_design_vector(), Eigen::Vector4d(7, 6, 5, 0));
  optimizer.set_design_variables(Eigen::Vector4d(1, 2, 3, 4));
  optimizer.set_design_variables(Eigen::Vector4d(-1, -2, -3, -4));
  // Fixed entry 1 goes back to 9 and C back to 1, the construction values, despite the caller's 8
  // and 4.
  EXPECT_EQ(problem.values["A"].values, Eigen::Vector4d(-1, 9, -2, -3));
  EXPECT_EQ(problem.values["C"].values, Eigen::VectorXd::Constant(1, 1.0));
}

TEST(DesignTransferDistributed, WritesADistributedVariableFlatAndRecordsItInItsShape) {
  FakeProblem problem;
  VariableMeta z = design_var_meta("z", MetaField::of(0.0), MetaField::of(10.0));
  z.distributed = true;
  z.size = z.global_size = 4;
  problem.dvs = {z};
  problem.objs = {objective_meta("f")};
  problem.values = {{"z", array({2, 2}, {1, 2, 3, 4})}, {"f", array({0.0})}};
  testing::SoloComm comm;
  testing::RecordingConsole console;
  EgoOptimizer optimizer{problem, comm, console, Controls{}};
  optimizer.set_design_variables(Eigen::Vector4d(5, 6, 7, 8));
  // The value is written with shape {4} although it was read as 2x2, and the model keeps the 2x2
  // shape.
  EXPECT_EQ(problem.values["z"].shape, (Shape{4}));
  EXPECT_EQ(problem.values["z"].values, Eigen::Vector4d(5, 6, 7, 8));
  EXPECT_EQ(optimizer.model.design_vars.front().shape, (Shape{2, 2}));
}

TEST_F(DesignTransfer, RefusesADesignOfAnotherLengthBeforeWritingAnything) {
  const std::size_t start = problem.log.size();
  for (const Eigen::VectorXd& x :
       {Eigen::VectorXd(Eigen::Vector3d(1, 2, 3)), Eigen::VectorXd(Eigen::VectorXd::Ones(5))}) {
    expect_error<ValueError>(
        [&] { optimizer.set_design_variables(x); },
        "The design has " + std::to_string(x.size()) + " values but the problem has 4 active design coordinates.");
  }
  // Nothing was logged, because the length check comes before any set_val.
  EXPECT_EQ(problem.log.size(), start);
}

TEST_F(DesignTransfer, AVariableThatChangedItsSizeCannotBeRead) {
  // Five entries do not match the four flags of A's active mask taken at construction.
  problem.values["A"] = array({0, 0, 0, 0, 0});
  expect_error<IndexError>([&] { optimizer.get_active_design_vector(); },
                           "boolean index did not match indexed array along dimension 0; dimension is 5 but "
                           "corresponding boolean dimension is 4");
}

}  // namespace
}  // namespace tarnwick::ego
