/*
 * Checks the formulation report line by line on a small hand-built model: a scalar variable, a
 * partly fixed vector, and linear and nonlinear constraints. It then checks the full-precision
 * tolerance line and the layout with no constraints.
 */
#include "tarnwick/base/ego/report/formulation_report.h"

#include <gtest/gtest.h>

#include "support/fake_problem.h"
#include "support/hand_built_model.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_entry;
using testing::hand_built_model;

// The expected texts [-inf:1] and [-2:inf] show that ±1e30 passed as a bound comes out as ±inf.
constexpr double kAbsent = 1e30;

// x (one entry), w (three entries, the middle one fixed); linear g, a
// nonlinear vector h between it and a linear equality e, so the affine rows
// are consecutive across h.
struct Formulation {
  ProblemModel model;
  AffineModel affine;
  Eigen::VectorXd x;
  Evaluation evaluation;

  Formulation() {
    // w's middle entry is inactive, so x holds three active values, for x, w[0] and w[2].
    std::vector<DesignVarEntry> dvs{design_entry("x", {}, {0.5}), design_entry("w", {3}, {1, 7, 2}, {true, false, true})};
    dvs[0].lower(0) = -1;
    dvs[0].upper(0) = 1;
    // The inactive entry's bounds 7:7 are never printed, because inactive coordinates give no
    // line.
    dvs[1].lower << 0, 7, -5;
    dvs[1].upper << 4, 7, 5;
    // e has no lower or upper field, and its last field yields bounds [0.5:0.5] in the expected
    // text. h's lower bound is an array, one value per entry.
    MetaList constraints{
        constraint_meta("g", MetaField::of(-kAbsent), MetaField::of(1.0), true),
        constraint_meta("h", MetaField::of(array({-2.0, 0.0})), MetaField::of(kAbsent)),
        constraint_meta("e", MetaField::none_field(), MetaField::none_field(), true, MetaField::of(0.5)),
    };
    model = hand_built_model(std::move(dvs), std::move(constraints), {1, 2, 1});
    model.active_labels = {"x", "w[0]", "w[2]"};
    model.objective_name = "f";
    affine.matrix.resize(2, 3);
    // Row 0 serves g and row 1 serves e, even though h sits between them. The 1e-9 coefficient on
    // w[2] falls within the closeness allowance and drops from e's text, just as row 0's zero on
    // w[0] drops from g's.
    affine.matrix << 1, 0, -2, 0, 0.5, 1e-9;
    affine.offset = Eigen::Vector2d(0.25, 0.0);
    x = Eigen::Vector3d(0.5, 1.0, 2.0);
    // 0.1 + 0.2 checks the 12-digit rounding to 0.3 in the objective line.
    evaluation.objective = 0.1 + 0.2;
    evaluation.constraint_values = {{"g", Eigen::VectorXd::Constant(1, -3.25)},
                                    {"h", Eigen::Vector2d(1.0, 1e-5)},
                                    {"e", Eigen::VectorXd::Constant(1, 0.5)}};
  }
};

TEST(FormulationReport, EveryLineInOrder) {
  const Formulation f;
  const std::vector<std::string> expected{
      std::string(72, '='),
      "Constrained EGO optimization formulation",
      "Problem type: constrained scalar-objective minimization",
      "Constraint responses: 4 total (2 linear, 2 nonlinear)",
      "Constraint handling: exact affine linear constraints and Kriging-predicted nonlinear constraints",
      "Internal SLSQP scaling: OpenMDAO driver scalers/adders; all surrogate data, CFD values, feasibility "
      "checks, and reports remain physical and unscaled",
      "Constraint tolerance: cstr_tol=0.001 for actual feasibility; strict ei_tol=0.0001; relative infill "
      "post-check=10*ei_tol=0.001; half the post-check tolerance inside SLSQP",
      "Objective: f [0.3]",
      "Design variables:",
      "  x [0.5] [-1:1]",
      "  w[0] [1] [0:4]",
      "  w[2] [2] [-5:5]",
      "Constraints:",
      "  g: 1*x -2*w[2] +0.25 <= 1, value=-3.25, bounds=[-inf:1] [linear]",
      "  h[0](x, w[0], w[2]) >= -2, value=1, bounds=[-2:inf] [nonlinear]",
      "  h[1](x, w[0], w[2]) >= 0, value=1e-05, bounds=[0:inf] [nonlinear]",
      "  e: 0.5*w[0] = 0.5, value=0.5, bounds=[0.5:0.5] [linear]",
      std::string(72, '='),
  };
  // According to the expected tolerance line, default Controls give cstr_tol=0.001 and
  // ei_tol=0.0001.
  EXPECT_EQ(problem_definition_lines(f.model, Controls{}, f.affine, f.x, f.evaluation), expected);
}

TEST(FormulationReport, TolerancesAtFullPrecision) {
  const Formulation f;
  Controls controls;
  // Values with 15 significant digits show the 12-digit cut in all three numbers; the post-check
  // reads ten times ei_tol.
  controls.cstr_tol = 0.00123456789012345;
  controls.ei_tol = 1.23456789012345e-5;
  EXPECT_EQ(problem_definition_lines(f.model, controls, f.affine, f.x, f.evaluation).at(6),
            "Constraint tolerance: cstr_tol=0.00123456789012 for actual feasibility; strict ei_tol=1.23456789012e-05; "
            "relative infill post-check=10*ei_tol=0.000123456789012; half the post-check tolerance inside SLSQP");
}

TEST(FormulationReport, WithoutConstraintsTheListIsEmpty) {
  Formulation f;
  // With no constraints no affine row is read, so nullopt is passed for the affine model.
  f.model = hand_built_model({design_entry("x", {}, {0.5})}, {}, {});
  f.model.active_labels = {"x"};
  f.model.objective_name = std::string("f");
  f.evaluation.constraint_values.clear();
  // No affine model is read.
  const auto lines = problem_definition_lines(f.model, Controls{}, std::nullopt, Eigen::VectorXd::Constant(1, 0.5),
                                              f.evaluation);
  // Nine header lines, one design line, "Constraints:" and the rule make 12.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[3], "Constraint responses: 0 total (0 linear, 0 nonlinear)");
  EXPECT_EQ(lines[10], "Constraints:");
  EXPECT_EQ(lines[11], std::string(72, '='));
}

}  // namespace
}  // namespace tarnwick::ego
