"""What the console tells a user whose declarations or start design mislead the run: a linear constraint
that is not linear, a start design that breaks a linear constraint or lies outside the box, and a cstr_tol
below the infill search's relaxation."""

import json
import re

import numpy as np
import openmdao.api as om
import pytest

import tarnwick.base.ego as ego

from problems import make_problem, quadratic_problem


class ExactPartials(om.ExplicitComponent):
    """f = (x0 - 0.8)^2 + (x1 - 0.8)^2 and g = 2*x0 + x1, with exact partials; dg/dx0 given as `dg_dx0`."""

    def __init__(self, dg_dx0):
        super().__init__()
        self._dg_dx0 = dg_dx0

    def setup(self):
        self.add_input("x", val=np.array([0.1, 0.1]))
        self.add_output("f", val=0.0)
        self.add_output("g", val=0.0)
        self.declare_partials("*", "*", method="exact")

    def compute(self, inputs, outputs):
        x = inputs["x"]
        outputs["f"] = (x[0] - 0.8) ** 2 + (x[1] - 0.8) ** 2
        outputs["g"] = 2.0 * x[0] + x[1]

    def compute_partials(self, inputs, partials):
        x = inputs["x"]
        partials["f", "x"] = [[2.0 * (x[0] - 0.8), 2.0 * (x[1] - 0.8)]]
        partials["g", "x"] = [[self._dg_dx0, 1.0]]


def partials_problem(dg_dx0):
    prob = om.Problem()
    prob.model.add_subsystem("analysis", ExactPartials(dg_dx0=dg_dx0), promotes=["*"])
    prob.model.add_design_var("x", lower=0.0, upper=1.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("g", upper=1.0, linear=True)
    prob.setup()
    return prob


def circle_problem():
    """g = x0^2 + x1^2 <= 1 declared linear: the affine model is its tangent plane at the start design."""
    return make_problem(inputs={"x": [0.1, 0.1]}, outputs={"f": 0.0, "g": 0.0},
                        compute=lambda v: {"f": (v["x"][0] - 0.8) ** 2 + (v["x"][1] - 0.8) ** 2,
                                           "g": v["x"] @ v["x"]},
                        design_vars=[("x", dict(lower=0.0, upper=2.0))],
                        constraints=[("g", dict(upper=1.0, linear=True))])


def breaking_baseline_problem():
    """The start design x = (3, 0.5) breaks the linear g = x0 <= 1."""
    return make_problem(inputs={"x": [3.0, 0.5]}, outputs={"f": 0.0, "g": 0.0},
                        compute=lambda v: {"f": (v["x"][0] - 0.5) ** 2 + v["x"][1] ** 2, "g": v["x"][0]},
                        design_vars=[("x", dict(lower=0.0, upper=4.0))],
                        constraints=[("g", dict(upper=1.0, linear=True))])


def outside_box_problem():
    """f = x0 + (x1 - 0.5)^2 on [0.2, 1] x [0, 1], started at x0 = 0.062, where f is lowest."""
    prob = make_problem(inputs={"x": [0.5, 0.5]}, outputs={"f": 0.0},
                        compute=lambda v: {"f": v["x"][0] + (v["x"][1] - 0.5) ** 2},
                        design_vars=[("x", dict(lower=[0.2, 0.0], upper=[1.0, 1.0]))])
    prob.set_val("x", [0.062, 0.5])
    return prob


def run(prob, capsys, **controls):
    controls = {"n_doe": 5, "ego_n_iters": 2, "seed": 1, **controls}
    x_opt, f_opt = ego.ego_optimizer(prob, **controls).run()
    with open("ego_history.json", encoding="utf-8") as file:
        records = json.load(file)["samples"]
    return x_opt, f_opt, capsys.readouterr().out.splitlines(), records


def warnings(lines):
    return [line for line in lines if line.startswith("EGO:INFO WARNING:")]


DEPARTURE = ("EGO:INFO WARNING: Constraint 'g' is declared linear, but its analysed value departs from the affine "
             "model recovered at the baseline: g = ")


@pytest.mark.parametrize("make, departs", [
    (circle_problem, True),
    (lambda: partials_problem(dg_dx0=0.5), True),  # a wrong constant partial
    (lambda: partials_problem(dg_dx0=2.0), False),
    (quadratic_problem, False),
])
def test_a_linear_constraint_that_departs_from_its_affine_model_is_named_once(in_tmp_dir, capsys, make, departs):
    *_, lines, records = run(make(), capsys)
    found = [line for line in lines if line.startswith(DEPARTURE)]
    assert len(found) == departs, warnings(lines)
    if departs:
        # In the block of the first analysis that departs, before its verdict; the baseline's never does.
        at = lines.index(found[0])
        assert lines[at + 1].startswith("EGO:INFO   feasible = ")
        assert "baseline: analysis 1" not in "".join(lines[at - 4:at])
        assert re.search(r"where the model predicts \S+ \(allowance 0\.001\)\. EGO judges it by the affine model",
                         found[0])


@pytest.mark.parametrize("make", [breaking_baseline_problem, outside_box_problem, circle_problem])
def test_the_console_verdict_of_every_recorded_analysis_is_its_record(in_tmp_dir, capsys, make):
    *_, lines, records = run(make(), capsys)
    verdicts = [line.split(" = ")[1] == "True" for line in lines if line.startswith("EGO:INFO   feasible = ")]
    assert verdicts[:-1] == [record["feasible"] for record in records]  # the verification is not recorded
    assert records[0]["source"] == "baseline"


def test_a_breaking_start_design_is_judged_infeasible_at_once(in_tmp_dir, capsys):
    *_, lines, records = run(breaking_baseline_problem(), capsys, ego_n_iters=0)
    block = lines[lines.index("EGO:INFO baseline: analysis 1"):]
    assert next(line for line in block if "feasible = " in line) == "EGO:INFO   feasible = False"
    assert not records[0]["feasible"]


def test_a_start_design_outside_the_box_is_analysed_warned_of_and_never_returned(in_tmp_dir, capsys):
    x_opt, f_opt, lines, records = run(outside_box_problem(), capsys)
    assert warnings(lines) == [
        "EGO:INFO WARNING: The start design lies outside the design-variable bounds: x[0] = 0.062 is below its "
        "lower bound 0.2. It is analysed as the baseline, but a design outside the bounds is judged infeasible "
        "and never returned as the optimum."]
    assert lines.index(warnings(lines)[0]) < lines.index("EGO:INFO baseline: analysis 1")
    assert records[0]["design_vector"] == [0.062, 0.5] and records[0]["objective"]["f"] == pytest.approx(0.062)
    assert not records[0]["feasible"]
    assert 0.2 <= x_opt[0] <= 1.0 and f_opt >= 0.2


TOLERANCE_WARNING = ("EGO:INFO WARNING: cstr_tol={} is not above 5*ei_tol=0.0005. The infill search relaxes each "
                     "nonlinear constraint bound by half of 10*ei_tol (relative to the bound, at least 1), as much as "
                     "cstr_tol allows an analysed design or more, so infill designs on an active nonlinear constraint "
                     "will be judged infeasible. Keep cstr_tol at 10*ei_tol or more (the defaults' ratio), or lower "
                     "ei_tol.")


@pytest.mark.parametrize("make, controls, warned", [
    (quadratic_problem, dict(cstr_tol=1e-4), True),  # the default ei_tol, 1e-4
    (quadratic_problem, dict(cstr_tol=1e-4, ei_tol=1e-6), False),
    (quadratic_problem, dict(cstr_tol=5e-4), True),  # exactly the relaxation
    (quadratic_problem, dict(cstr_tol=6e-4), False),
    (quadratic_problem, dict(), False),  # the defaults
    (breaking_baseline_problem, dict(cstr_tol=1e-4), False),  # linear constraints only: nothing is relaxed
])
def test_cstr_tol_up_to_the_infill_relaxation_is_warned_of_at_construction(in_tmp_dir, capsys, make, controls,
                                                                           warned):
    ego.ego_optimizer(make(), n_doe=3, ego_n_iters=0, **controls)
    expected = [TOLERANCE_WARNING.format(controls["cstr_tol"])] if warned else []
    assert warnings(capsys.readouterr().out.splitlines()) == expected
