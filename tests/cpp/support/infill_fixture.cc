/*
 * Builds the two-coordinate problem with driver scaling that the infill tests share, and an
 * optimizer on it whose linear constraint model is already set up at the starting design (0.5,
 * 0.5).
 */
#include "support/infill_fixture.h"

namespace tarnwick::ego::testing {

FakeProblem infill_problem() {
  FakeProblem p;
  // The bounds are written in scaled units, (value + adder) · scaler. Physical x0 = -2 and x0 = 2
  // map to 3 and -5; x1 = -1 and x1 = 3 map to -0.5 and 1.5.
  VariableMeta x = design_var_meta("x", MetaField::of(array({-2 * (-2 + 0.5), 0.5 * -1})),
                                   MetaField::of(array({-2 * (2 + 0.5), 0.5 * 3})));
  x.total_scaler = MetaField::of(array({-2.0, 0.5}));
  x.total_adder = MetaField::of(array({0.5, 0.0}));
  p.dvs = {x};
  VariableMeta f = objective_meta("f");
  f.total_scaler = MetaField::of(3.0);
  p.objs = {f};
  // The equality value 2.0 is e == 1 after the scaler of 2.
  VariableMeta e = constraint_meta("e", MetaField::of(-1e30), MetaField::of(1e30), true, MetaField::of(2.0));
  e.total_scaler = MetaField::of(2.0);
  VariableMeta c = constraint_meta("c", MetaField::of(-1e30), MetaField::of(1.5), true);
  // A lower bound of 2.0 under a scaler of 10 corresponds to h >= 0.2.
  VariableMeta h = constraint_meta("h", MetaField::of(2.0), MetaField::of(1e30));
  h.total_scaler = MetaField::of(10.0);
  VariableMeta g = constraint_meta("g", MetaField::of(-1.0), MetaField::of(2.0));
  p.cons = {e, h, c, g};
  p.values["x"] = array({0.5, 0.5});
  p.model = [](FakeProblem& q) {
    const Eigen::VectorXd& v = q.values.at("x").values;
    q.set_scalar("f", v.squaredNorm());
    q.values["e"] = array({v(0) + v(1)});
    q.values["c"] = array({v(0) - v(1)});
    q.values["h"] = array({v(0) * v(1)});
    q.values["g"] = array({v(0)});
  };
  // Runs the model once, so every response has a value before the optimizer reads the problem.
  p.run_model("");
  return p;
}

InfillFixture::InfillFixture(Controls controls) : problem(infill_problem()) {
  optimizer = std::make_unique<EgoOptimizer>(problem, comm, console, controls);
  // The linear model is built at the problem's current active design vector.
  optimizer->initialize_linear_constraints(optimizer->get_active_design_vector());
}

}  // namespace tarnwick::ego::testing
