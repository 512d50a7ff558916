/*
 * Drives EgoOptimizer's constructor against FakeProblem fixtures and checks the ProblemModel it
 * builds: the active design-variable entries, physical and driver-scaled bounds, scalers, and the
 * split of constraints into linear ones and nonlinear terms. Each FakeProblem records its calls in
 * log. The tests therefore also pin the order of metadata reads and get_val calls, and where each
 * validation error falls relative to those reads and to the warnings on RecordingConsole. Invalid
 * inputs are tables of mutations, each applied to a fresh mixed_problem and each expected to throw
 * a ValueError with an exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "support/expect_error.h"
#include "support/fake_problem.h"
#include "support/fake_world.h"
#include "support/optimizer_harness.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::expect_error;
using testing::FakeProblem;
using testing::objective_meta;
using testing::RecordingConsole;
using testing::SoloComm;

// Serves both as the expected physical lower bound of a constraint side that was not given and as
// an invalid bound or adder fed in by the failure cases.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Exact error texts shared by several cases; expect_error compares whole messages, so these must
// change together with the thrown text.
const std::string kNotFinite = "EGO requires finite design-variable bounds.";
const std::string kScalers = "OpenMDAO driver scalers must be finite and nonzero.";

// Returns a copy of meta with the driver's total scaler and adder set. OpenMDAO stores (physical +
// adder) * scaler, so a stored bound b is physically b / scaler - adder.
VariableMeta scaled(VariableMeta meta, double scaler, double adder) {
  meta.total_scaler = MetaField::of(scaler);
  meta.total_adder = MetaField::of(adder);
  return meta;
}

// A problem as OpenMDAO would list it, bounds stored driver-scaled:
//   x  2x3, entries 1 and 4 fixed (entry 1's value differs from its bound)
//   y  ref=10, ref0=-10 (scaler 0.05, adder 10), physical bounds -5 .. 5
//   w  every entry fixed at physical 3, scaler 2
//   f  objective, scaler 2
//   g  nonlinear, 3 entries, lower absent, physical upper 1, 2, 3, scaler -0.5
//   lin  linear, 2 entries, upper 4, lower absent
//   h  nonlinear equality, equals=0.5, scaler 3 (stored 1.5)
FakeProblem mixed_problem() {
  // Worked: y's stored 0.25 and 0.75 give 0.25 / 0.05 - 10 = -5 and 0.75 / 0.05 - 10 = 5; w's
  // stored 6 with scaler 2 is physical 3; g's stored upper -0.5 with scaler -0.5 is physical 1.
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(array({0, 2, 0, 0, 5, 0})), MetaField::of(array({10, 2, 10, 10, 5, 10}))),
           scaled(design_var_meta("y", MetaField::of(0.25), MetaField::of(0.75)), 0.05, 10.0),
           scaled(design_var_meta("w", MetaField::of(6.0), MetaField::of(6.0)), 2.0, 0.0)};
  p.objs = {scaled(objective_meta("f"), 2.0, 0.0)};
  p.cons = {
      scaled(constraint_meta("g", MetaField::of(-1e30), MetaField::of(array({-0.5, -1.0, -1.5}))), -0.5, 0.0),
      constraint_meta("lin", MetaField::of(-1e30), MetaField::of(4.0), true),
      scaled(constraint_meta("h", MetaField::of(-1e30), MetaField::of(1e30), false, MetaField::of(1.5)), 3.0, 0.0)};
  // x's 2x3 value holds 7 and 8 at the fixed entries 1 and 4, outside their bounds [2, 2] and [5,
  // 5], which is what raises the out-of-bounds warning.
  p.values = {{"x", array({2, 3}, {1, 7, 3, 4, 8, 6})},
              {"y", array({0.0})},
              {"w", array({3.0})},
              {"f", array({0.0})},
              {"g", array({0, 0, 0})},
              {"lin", array({0, 0})},
              {"h", array({0.0})}};
  return p;
}

// One two-entry design variable x, entry 0 bounded by [0, 1].
FakeProblem one_variable(double lower1, double upper1) {
  FakeProblem p;
  // Entry 1's bounds come from the caller, so a test can make it fixed or active, while entry 0 on
  // [0, 1] keeps at least one entry active.
  p.dvs = {design_var_meta("x", MetaField::of(array({0, lower1})), MetaField::of(array({1, upper1})))};
  p.objs = {objective_meta("f")};
  p.values = {{"x", array({0.5, 0.5})}, {"f", array({0.0})}};
  return p;
}

class ParseProblem : public ::testing::Test {
 protected:
  SoloComm comm;
  RecordingConsole console;

  // Each call builds a fresh optimizer on the fixture's single-process communicator and recording
  // console, with default Controls; construction alone parses the problem.
  EgoOptimizer construct(FakeProblem& problem) { return EgoOptimizer(problem, comm, console, Controls{}); }
};

TEST_F(ParseProblem, BuildsThePhysicalModelOfAMixedProblem) {
  FakeProblem problem = mixed_problem();
  EgoOptimizer optimizer = construct(problem);
  const ProblemModel& m = optimizer.model;

  EXPECT_EQ(m.objective_name, "f");
  EXPECT_EQ(m.objective_scaler, 2.0);
  ASSERT_EQ(m.design_vars.size(), 2u);  // w is fully fixed
  const DesignVarEntry& x = m.design_vars[0];
  EXPECT_EQ(x.shape, (Shape{2, 3}));
  EXPECT_EQ(x.template_values, array({1, 7, 3, 4, 8, 6}).values);  // the value, not the bound
  Mask active(6);
  active << true, false, true, true, false, true;
  // Entries 1 and 4 have equal lower and upper bounds, so they drop out of the mask.
  EXPECT_TRUE((x.active == active).all());
  EXPECT_EQ(m.design_vars[1].name, "y");
  // A multi-entry variable is labelled by flat index, while a one-entry variable like y keeps its
  // bare name.
  EXPECT_EQ(m.active_labels, (std::vector<std::string>{"x[0]", "x[2]", "x[3]", "x[5]", "y"}));

  Eigen::MatrixXd xlimits(5, 2);
  xlimits << 0, 10, 0, 10, 0, 10, 0, 10, -5, 5;
  // The rows are the physical bounds of the five active entries: x's [0, 10] four times, then y's
  // [-5, 5], unscaled from its stored 0.25 .. 0.75.
  EXPECT_TRUE(m.xlimits.isApprox(xlimits, 1e-14));
  // x has no scaling, so it gets scaler 1 and adder 0; y carries its 0.05 and 10.
  EXPECT_EQ(m.x_scaler, (Eigen::VectorXd(5) << 1, 1, 1, 1, 0.05).finished());
  EXPECT_EQ(m.x_adder, (Eigen::VectorXd(5) << 0, 0, 0, 0, 10).finished());
  // internal_xlimits keeps the driver-scaled bounds, which for y are the stored 0.25 and 0.75.
  EXPECT_TRUE(m.internal_xlimits.row(4).isApprox(Eigen::RowVector2d(0.25, 0.75), 1e-14));

  // Indices point into the constraint list in declaration order: lin is second, while g and h are
  // first and third.
  EXPECT_EQ(m.linear_constraints, (std::vector<std::size_t>{1}));
  EXPECT_EQ(m.nonlinear_constraints, (std::vector<std::size_t>{0, 2}));
  ASSERT_EQ(m.constraint_scalers.size(), 3u);
  // g's negative scaler -0.5 appears here as its magnitude 0.5; lin is unscaled and gets ones.
  EXPECT_EQ(m.constraint_scalers[0], Eigen::Vector3d(0.5, 0.5, 0.5));
  EXPECT_EQ(m.constraint_scalers[1], Eigen::Vector2d(1, 1));

  // Three terms for g's entries plus one for h; lin contributes none because linear constraints
  // are kept apart.
  ASSERT_EQ(m.nonlinear_terms.size(), 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.nonlinear_terms[k].name, "g");
    EXPECT_EQ(m.nonlinear_terms[k].index, k);
    // g's absent lower side becomes -inf, and its stored upper -0.5 * (k + 1) divided by -0.5
    // gives k + 1.
    EXPECT_EQ(m.nonlinear_terms[k].lower, -kInf);
    EXPECT_DOUBLE_EQ(m.nonlinear_terms[k].upper, k + 1.0);
    EXPECT_EQ(m.nonlinear_terms[k].scaler, 0.5);
  }
  const NonlinearTerm& h = m.nonlinear_terms[3];
  EXPECT_EQ(h.name, "h");
  // h's stored equals 1.5 divided by scaler 3 gives 0.5, used as both lower and upper.
  EXPECT_DOUBLE_EQ(h.lower, 0.5);
  EXPECT_DOUBLE_EQ(h.upper, 0.5);
  EXPECT_EQ(h.scaler, 3.0);
}

TEST_F(ParseProblem, ReadsInTheCollectiveOrderAndWarnsOnceUnflushed) {
  FakeProblem problem = mixed_problem();
  construct(problem);
  // First the metadata, then every design variable's value including the fully fixed w, then every
  // constraint's value, then the nonlinear g and h once more; every rank must make these
  // collective reads in the same order.
  EXPECT_EQ(problem.log,
            (std::vector<std::string>{"final_setup", "get_design_vars", "get_objectives", "get_constraints",
                                      "get_val x", "get_val y", "get_val w", "get_val g", "get_val lin", "get_val h",
                                      "get_val g", "get_val h"}));
  // x warns twice, about its fixed indices and about fixed values outside their bounds, before w
  // warns, so warnings follow design-variable order.
  EXPECT_EQ(console.lines,
            (std::vector<std::string>{
                "EGO:INFO WARNING: x indices [1, 4] have identical bounds and will be excluded from EGO.",
                "EGO:INFO WARNING: Fixed entries hold values outside their bounds: x[1] = 7 against [2:2], x[4] = 8 "
                "against [5:5]. Every analysis keeps the value held when the optimizer was created (set it with "
                "set_val before).",
                "EGO:INFO WARNING: w indices [0] have identical bounds and will be excluded from EGO."}));
  // None of the warnings asks the console to flush.
  EXPECT_EQ(console.flushed, (std::vector<bool>{false, false, false}));
}

// OpenMDAO keys an aliased constraint by its alias, a name no variable has.
TEST_F(ParseProblem, AnAliasedConstraintIsReadThroughItsOutput) {
  FakeProblem problem = mixed_problem();
  // The constraint is labelled g_hi while its values are still read under g, the output it
  // aliases.
  problem.cons[0].name = "g_hi";
  problem.cons[0].aliased_output = "g";
  EgoOptimizer optimizer = construct(problem);
  // g is read twice, as without the alias, so the alias changes no read.
  EXPECT_EQ(std::count(problem.log.begin(), problem.log.end(), "get_val g"), 2);
  EXPECT_EQ(optimizer.model.constraints[0].name, "g_hi");
  ASSERT_EQ(optimizer.model.nonlinear_terms.size(), 4u);
  // The third nonlinear term is g_hi's last entry; h stays last.
  EXPECT_EQ(optimizer.model.nonlinear_terms[2].name, "g_hi");
}

TEST_F(ParseProblem, OnlyRankZeroPrintsTheWarnings) {
  // Two simulated ranks each construct an optimizer with their own problem and console.
  testing::FakeWorld world(2);
  std::vector<RecordingConsole> consoles(2);
  std::vector<FakeProblem> problems{mixed_problem(), mixed_problem()};
  auto errors = world.run([&](Communicator& rank_comm) {
    EgoOptimizer optimizer(problems[rank_comm.rank()], rank_comm, consoles[rank_comm.rank()], Controls{});
  });
  // world.run returns one error slot per rank; an exception thrown on either rank would show here.
  for (auto& error : errors) EXPECT_FALSE(error);
  EXPECT_EQ(consoles[0].lines.size(), 3u);
  EXPECT_TRUE(consoles[1].lines.empty());
  // Both ranks make identical calls, which the collective get_val requires.
  EXPECT_EQ(problems[0].log, problems[1].log);
}

TEST_F(ParseProblem, RefusesInvalidProblems) {
  struct Case {
    const char* what;
    std::function<void(FakeProblem&)> change;
    std::string message;
  };
  // Tail shared by both size-mismatch messages below.
  const std::string partial = " entries; EGO needs every entry of a design variable (declare it without indices).";
  // Worked for the 1e20 case: y's stored upper 1e19 with scaler 0.05 and adder 10 is 1e19 / 0.05 -
  // 10, about 2e20 physically, so it is rejected.
  const Case cases[] = {
      {"no objective", [](FakeProblem& p) { p.objs.clear(); }, "EGO requires exactly one OpenMDAO objective."},
      {"two objectives", [](FakeProblem& p) { p.objs.push_back(objective_meta("f2")); },
       "EGO requires exactly one OpenMDAO objective."},
      {"negative objective scaler", [](FakeProblem& p) { p.objs[0] = scaled(p.objs[0], -1.0, 0.0); },
       "EGO minimization requires a positive OpenMDAO objective scaler."},
      {"zero objective scaler", [](FakeProblem& p) { p.objs[0] = scaled(p.objs[0], 0.0, 0.0); }, kScalers},
      {"infinite objective adder", [](FakeProblem& p) { p.objs[0] = scaled(p.objs[0], 1.0, kInf); },
       "OpenMDAO driver adders must be finite."},
      {"no design variable", [](FakeProblem& p) { p.dvs.clear(); },
       "The OpenMDAO problem has no non-fixed design variables."},
      {"infinite active bound", [](FakeProblem& p) { p.dvs[1].lower = MetaField::of(-kInf); }, kNotFinite},
      {"None bound", [](FakeProblem& p) { p.dvs[1].upper = MetaField::none_field(); }, kNotFinite},
      {"OpenMDAO's default bounds",
       [](FakeProblem& p) {
         // Stored -1e30 and 1e30 are OpenMDAO's not-given sentinels, and an active design variable
         // needs real bounds.
         p.dvs[1].lower = MetaField::of(-1e30);
         p.dvs[1].upper = MetaField::of(1e30);
       },
       kNotFinite},
      {"physical bound beyond 1e20", [](FakeProblem& p) { p.dvs[1].upper = MetaField::of(1e19); }, kNotFinite},
      {"indices given", [](FakeProblem& p) { p.dvs[0].has_indices = true; },
       "Design variable 'x' is declared with indices; EGO needs every entry of a design variable (declare it "
       "without indices)."},
      {"indices: size differs from the value", [](FakeProblem& p) { p.dvs[0].size = 2; },
       "Design variable 'x' has bounds for 2 entries but its value has 6" + partial},
      {"indices: bounds for fewer entries",
       [](FakeProblem& p) {
         // Bounds for two entries against x's six-entry value.
         p.dvs[0].upper = MetaField::of(array({9, 9}));
       },
       "Design variable 'x' has bounds for 2 entries but its value has 6" + partial},
      {"an input fed from part of a larger output",
       [](FakeProblem& p) {
         // Six entries of bounds against y's one-entry value, with the value held by another
         // output, ivc.big.
         p.dvs[1].size = p.dvs[1].global_size = 6;
         p.dvs[1].source = "ivc.big";
       },
       "Design variable 'y' is an input that takes 1 of the 6 entries of its source 'ivc.big'; EGO cannot set it "
       "(declare the design variable on 'ivc.big', or feed the input from an output of its own size)."},
      {"two-dimensional bounds",
       [](FakeProblem& p) {
         // Two-dimensional bounds fail inside the flattening broadcast, whose own message the test
         // expects verbatim.
         p.dvs[0].lower.value.shape = {2, 3};
       },
       "input operand has more dimensions than allowed by the axis remapping"},
      {"fully fixed variable with a bad scaler", [](FakeProblem& p) { p.dvs[2] = scaled(p.dvs[2], 0.0, 0.0); },
       kScalers},
  };
  // Even w, which is fully fixed and never optimized, is scaler-checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProblem problem = mixed_problem();
    c.change(problem);
    // Cleared for each case, so the emptiness check below judges only this construction.
    console.lines.clear();
    expect_error<ValueError>([&] { construct(problem); }, c.message);
    EXPECT_TRUE(console.lines.empty()) << "no warning before a failed design-variable check";
  }
}

TEST_F(ParseProblem, DeclarationErrorsComeBeforeAnyRead) {
  struct Case {
    const char* what;
    std::function<void(FakeProblem&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"no objective", [](FakeProblem& p) { p.objs.clear(); }, "EGO requires exactly one OpenMDAO objective."},
      {"an indexed objective",
       [](FakeProblem& p) {
         // A one-entry objective still fails when declared with indices, and the message quotes
         // indices_text as written.
         p.objs[0].size = 1;
         p.objs[0].has_indices = true;
         p.objs[0].indices_text = "-1";
       },
       "Objective 'f' is declared with index -1; EGO needs a one-entry objective, declared without an index."},
      {"an objective of two entries", [](FakeProblem& p) { p.objs[0].size = p.objs[0].global_size = 2; },
       "Objective 'f' has 2 entries; EGO needs a one-entry objective."},
      // A scalar output of a distributed component, one entry per process.
      {"a distributed objective of one entry on each of three processes",
       [](FakeProblem& p) {
         // global_size counts the entries of all processes, so three processes with one entry each
         // give 3.
         p.objs[0].distributed = true;
         p.objs[0].size = p.objs[0].global_size = 3;
       },
       "Objective 'f' has 3 entries (a distributed output: the entries of all processes together); EGO needs a "
       "one-entry objective."},
      // OpenMDAO lists a discrete variable with no entries; its value is no array.
      {"a discrete design variable", [](FakeProblem& p) { p.dvs[2].size = p.dvs[2].global_size = 0; },
       "Design variable 'w' is discrete; EGO does not support discrete design variables."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProblem problem = mixed_problem();
    c.change(problem);
    expect_error<ValueError>([&] { construct(problem); }, c.message);
    // Only final_setup and the three metadata lists run before these errors, so they fire before
    // any value is read.
    EXPECT_EQ(problem.log,
              (std::vector<std::string>{"final_setup", "get_design_vars", "get_objectives", "get_constraints"}));
  }
}

// The value is read whole on every process, while the size of a distributed
// variable is this process's share.
TEST_F(ParseProblem, DistributedShareIsNoPartialVariable) {
  FakeProblem problem = mixed_problem();
  // size is this process's share of 3 and global_size the whole 6; the source is x itself, so x is
  // not a slice of another output.
  problem.dvs[0].size = 3;
  problem.dvs[0].global_size = 6;
  problem.dvs[0].source = "x";
  // entry_count uses global_size 6, which matches the six-entry value, so x's four active entries
  // plus y give 5.
  EXPECT_EQ(construct(problem).model.dimension(), 5);
}

TEST_F(ParseProblem, AllFixedPrintsNoWarning) {
  FakeProblem problem = mixed_problem();
  problem.dvs.erase(problem.dvs.begin(), problem.dvs.begin() + 2);  // only w, fully fixed
  expect_error<ValueError>([&] { construct(problem); }, "The OpenMDAO problem has no non-fixed design variables.");
  // The no-active-variable error is thrown before w's fixed-entry warning would be printed.
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(ParseProblem, ConstraintErrorsComeAfterTheWarnings) {
  struct Case {
    const char* what;
    std::function<void(FakeProblem&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"bad scaler", [](FakeProblem& p) { p.cons[1] = scaled(p.cons[1], 0.0, 0.0); }, kScalers},
      {"indices given", [](FakeProblem& p) { p.cons[1].has_indices = true; },
       "Constraint '" + mixed_problem().cons[1].name +
           "' is declared with indices; EGO needs every entry of a constraint. Declare one constraint over the "
           "whole output instead, with per-entry lower and upper arrays where its entries need different bounds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProblem problem = mixed_problem();
    c.change(problem);
    console.lines.clear();
    // Design-variable parsing finishes and prints its warnings before the constraint checks throw.
    expect_error<ValueError>([&] { construct(problem); }, c.message);
    EXPECT_EQ(console.lines.size(), 3u);  // the warnings of x (two) and w
  }
}

// Entry 1 of x is fixed when its physical bounds are close (NumPy's isclose,
// lower against upper).
TEST_F(ParseProblem, FixedEntriesAreJudgedInPhysicalUnits) {
  struct Case {
    double stored_lower, stored_upper, scaler;
    bool active;
  };
  // Expected results follow isclose(lower, upper) with rtol 1e-5 and atol 1e-8. For 0 against 1e-8
  // the gap of 1e-8 is within 1e-8 + 1e-13, so the entry is fixed; 2e-8 is beyond that, so it
  // stays active. For 1e5 against 1e5 + 1, 1 is within 1.00001, so fixed; inf against inf counts
  // as close.
  for (const Case& c :
       {Case{0, 1e-8, 1, false}, Case{0, 2e-8, 1, true}, Case{1e5, 1e5 + 1, 1, false}, Case{kInf, kInf, 1, false},
        Case{0, 0.01, 1e6, false}}) {  // physically 0 and 1e-8, far apart when scaled
    FakeProblem problem = one_variable(c.stored_lower, c.stored_upper);
    if (c.scaler != 1) {
      // Entry 0's stored bounds become [0, scaler], physically [0, 1]; with scaler 1e6, entry 1's
      // stored 0 and 0.01 become 0 and 1e-8.
      problem.dvs[0] = scaled(problem.dvs[0], c.scaler, 0.0);
      problem.dvs[0].lower.value.values(0) = 0.0;
      problem.dvs[0].upper.value.values(0) = c.scaler;  // entry 0 stays [0, 1]
    }
    EgoOptimizer optimizer = construct(problem);
    // dimension counts active entries: 2 when entry 1 stays active, otherwise 1.
    EXPECT_EQ(optimizer.model.dimension(), c.active ? 2 : 1) << c.stored_lower << " " << c.stored_upper;
  }
}

TEST_F(ParseProblem, NegativeScalerOrdersTheInternalBounds) {
  FakeProblem problem = one_variable(0, 1);
  // Stored lower -2 and upper -6 with scaler -2 give -2 / -2 = 1 and -6 / -2 = 3, so the physical
  // bounds come out as [1, 3].
  problem.dvs = {scaled(design_var_meta("x", MetaField::of(-2.0), MetaField::of(-6.0)), -2.0, 0.0)};
  // The default two-entry value is replaced to match x's single entry.
  problem.values["x"] = array({2.0});
  EgoOptimizer optimizer = construct(problem);
  EXPECT_EQ(optimizer.model.xlimits.row(0), Eigen::RowVector2d(1, 3));
  // Internal bounds are reordered so the smaller stored value, -6, comes first.
  EXPECT_EQ(optimizer.model.internal_xlimits.row(0), Eigen::RowVector2d(-6, -2));
  // A one-entry variable is labelled without an index.
  EXPECT_EQ(optimizer.model.active_labels, std::vector<std::string>{"x"});
}

TEST_F(ParseProblem, ProblemWithoutConstraintsOrScaling) {
  FakeProblem problem = one_variable(0, 1);
  EgoOptimizer optimizer = construct(problem);
  // Without a total scaler, the objective scaler is 1.
  EXPECT_EQ(optimizer.model.objective_scaler, 1.0);
  EXPECT_TRUE(optimizer.model.constraints.empty());
  EXPECT_TRUE(optimizer.model.constraint_scalers.empty());
  EXPECT_TRUE(optimizer.model.nonlinear_terms.empty());
  // Both of x's entries are active, on [0, 1] each, and neither is scaled.
  EXPECT_EQ(optimizer.model.x_scaler, Eigen::Vector2d(1, 1));
  EXPECT_EQ(optimizer.model.x_adder, Eigen::Vector2d(0, 0));
}

}  // namespace
}  // namespace tarnwick::ego
