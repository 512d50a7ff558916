"""Problems and controls that cannot be optimized are refused with an error that names the cause, before the
analyses that the cause makes useless, and nothing recorded is lost."""

import json

import numpy as np
import openmdao.api as om
import pytest

import openmdao
import paths
import tarnwick.base.ego as ego
from problems import declare_model

Optimizer = ego.ego_optimizer
BOX = [("x", dict(lower=0.0, upper=1.0)), ("y", dict(lower=0.0, upper=1.0))]
NOBODY_MEETS = [("g", dict(upper=0.5, linear=True)), ("h", dict(equals=1.2, linear=True))]  # x0 + 2 x1 twice


def counted_problem(design_vars=BOX, constraints=(), set_up=True):
    """x (2 entries) and y; f = |x|^2 + y^2, g = h = x0 + 2 x1, v = x y. Returns the problem and its list of
    analyses."""
    analyses = []

    def compute(v):
        x, y = v["x"], v["y"][0]
        analyses.append(x.tolist())
        return {"f": x @ x + y * y, "g": x[0] + 2.0 * x[1], "h": x[0] + 2.0 * x[1], "v": x * y}

    prob = declare_model(om.Problem(), inputs={"x": [0.5, 0.25], "y": 0.5},
                         outputs={"f": 0.0, "g": 0.0, "h": 0.0, "v": [0.0, 0.0]},
                         compute=compute, design_vars=design_vars, constraints=constraints)
    if set_up:
        prob.setup()
    return prob, analyses


def run(prob, **controls):
    optimizer = Optimizer(prob, n_doe=3, ego_n_iters=1, n_multi_start=2, **controls)
    return optimizer, optimizer.run()


def construct(prob):
    return Optimizer(prob), None


def sample(prob, count):
    optimizer = Optimizer(prob)
    return optimizer, optimizer.constrained_lhs_sampling(count, 0)


# name: (problem options, what is done, error, message, sources of the records written)
CASES = {
    "NaN cstr_tol": ({}, lambda prob: run(prob, cstr_tol="nan"), ValueError, "cstr_tol must be a finite number.",
                     None),
    "infinite cstr_tol": ({}, lambda prob: run(prob, cstr_tol=np.inf), ValueError,
                          "cstr_tol must be a finite number.", None),
    "NaN ei_tol": ({}, lambda prob: run(prob, ei_tol=np.nan), ValueError, "ei_tol must be a finite number.", None),
    "infinite ei_tol": ({}, lambda prob: run(prob, ei_tol=float("inf")), ValueError,
                        "ei_tol must be a finite number.", None),
    "NaN ego_tol": ({}, lambda prob: run(prob, ego_tol=np.nan), ValueError, "ego_tol cannot be NaN.", None),
    "a lower bound above its upper bound": (
        dict(design_vars=[("x", dict(lower=[0.0, 2.5], upper=[1.0, 1.0])), BOX[1]]), run, ValueError,
        "Design variable 'x[1]' has its lower bound 2.5 above its upper bound 1.", None),
    # The stored (driver-scaled) bounds are in order here; the physical ones are not.
    "swapped bounds of a driver-scaled variable": (
        dict(design_vars=[BOX[0], ("y", dict(lower=0.75, upper=0.25, scaler=-2.0))]), run, ValueError,
        "Design variable 'y' has its lower bound 0.75 above its upper bound 0.25.", None),
    # A NaN bound passes every feasibility test, and bounds out of order leave nothing feasible: refused when
    # the optimizer is built, naming the entry (by its alias where it has one) and the bound in the model's units.
    "a NaN lower bound of a nonlinear constraint": (
        dict(constraints=[("g", dict(lower=np.nan))]), construct, ValueError, "Constraint 'g' has a NaN lower bound.",
        None),
    "a NaN upper bound of a linear constraint": (
        dict(constraints=[("g", dict(upper=np.nan, linear=True))]), construct, ValueError,
        "Constraint 'g' has a NaN upper bound.", None),
    "a NaN target of a nonlinear equality": (
        dict(constraints=[("h", dict(equals=np.nan))]), construct, ValueError, "Constraint 'h' has a NaN equals bound.",
        None),
    "a NaN target of an aliased linear equality": (
        dict(constraints=[("h", dict(equals=np.nan, linear=True, alias="h_target"))]), construct, ValueError,
        "Constraint 'h_target' has a NaN equals bound.", None),
    "a NaN entry of per-entry bounds": (
        dict(constraints=[("v", dict(lower=[0.0, 0.0], upper=[1.0, np.nan]))]), construct, ValueError,
        "Constraint 'v[1]' has a NaN upper bound.", None),
    "a nonlinear constraint's lower bound above its upper bound": (
        dict(constraints=[("g", dict(lower=30.0, upper=20.0))]), construct, ValueError,
        "Constraint 'g' has its lower bound 30 above its upper bound 20.", None),
    "an aliased linear constraint's lower bound above its upper bound": (
        dict(constraints=[("g", dict(lower=2.0, upper=1.5, linear=True, alias="g_band"))]), run, ValueError,
        "Constraint 'g_band' has its lower bound 2 above its upper bound 1.5.", None),
    "one entry's bounds swapped": (
        dict(constraints=[("v", dict(lower=[0.0, 0.75], upper=[1.0, 0.25], linear=True))]), construct, ValueError,
        "Constraint 'v[1]' has its lower bound 0.75 above its upper bound 0.25.", None),
    # The stored (driver-scaled) bounds are in order here; the physical ones are not.
    "swapped bounds of a driver-scaled constraint": (
        dict(constraints=[("h", dict(lower=0.75, upper=0.25, scaler=-2.0))]), construct, ValueError,
        "Constraint 'h' has its lower bound 0.75 above its upper bound 0.25.", None),
    # An infinity on a bound's closed side leaves no value within it.
    "a nonlinear constraint's lower bound at inf": (
        dict(constraints=[("g", dict(lower=np.inf))]), construct, ValueError,
        "Constraint 'g' has an infinite lower bound (1e+30), which no value can meet.", None),
    "an aliased linear constraint's lower bound at inf": (
        dict(constraints=[("g", dict(lower=np.inf, linear=True, alias="g_floor"))]), construct, ValueError,
        "Constraint 'g_floor' has an infinite lower bound (1e+30), which no value can meet.", None),
    "an infinite target of a driver-scaled equality": (
        dict(constraints=[("h", dict(equals=-np.inf, scaler=-2.0))]), construct, ValueError,
        "Constraint 'h' has an infinite equals bound (-1e+30), which no value can meet.", None),
    "an equality's target at inf": (
        dict(constraints=[("h", dict(equals=np.inf))]), construct, ValueError,
        "Constraint 'h' has an infinite equals bound (1e+30), which no value can meet.", None),
    # 1e20 is the least magnitude that counts as infinite
    "a lower bound of 1e20": (
        dict(constraints=[("g", dict(lower=1e20))]), construct, ValueError,
        "Constraint 'g' has an infinite lower bound (1e+20), which no value can meet.", None),
    "an upper bound of -1e20": (
        dict(constraints=[("v", dict(upper=[1.0, -1e20], linear=True))]), construct, ValueError,
        "Constraint 'v[1]' has an infinite upper bound (-1e+20), which no value can meet.", None),
    "setup() never called": (dict(set_up=False), run, RuntimeError,
                             "The OpenMDAO problem is not set up: call prob.setup() before creating ego_optimizer.",
                             None),
    # The affine model needs the baseline's analysis; its record is kept.
    "linear constraints that no design meets": (
        dict(constraints=NOBODY_MEETS), run, ValueError,
        "No design within the design-variable bounds satisfies every linear constraint "
        "(feasibility LP: primal infeasible).", ["baseline"]),
    "a count below the 64-bit range": ({}, lambda prob: sample(prob, -10**30), ValueError,
                                       "Conditional LHS count must be positive.", None),
}


@pytest.mark.parametrize("case", CASES)
def test_a_bad_problem_is_refused_before_useless_analyses(in_tmp_dir, capsys, case):
    options, action, error, message, recorded = CASES[case]
    prob, analyses = counted_problem(**options)
    with pytest.raises(Exception) as caught:
        action(prob)
    assert type(caught.value) is error and str(caught.value) == message
    history = in_tmp_dir / "ego_history.json"
    if recorded is None:
        assert analyses == [] and not history.exists()
    else:
        samples = json.loads(history.read_text())["samples"]
        assert [sample["source"] for sample in samples] == recorded
        assert "DOE candidate" not in capsys.readouterr().out


@pytest.mark.parametrize("linear", [False, True])
def test_constraint_bounds_out_of_order_within_isclose_are_no_error(in_tmp_dir, linear):
    # As one value, the way the linear rows take them: bounds worked out in floating point may cross so.
    prob, _ = counted_problem(constraints=[("g", dict(lower=1.0 + 1e-9, upper=1.0, linear=linear))])
    assert Optimizer(prob).active_labels == ["x[0]", "x[1]", "y"]


def test_inverted_bounds_of_a_fixed_entry_are_no_error(in_tmp_dir, capsys):
    # Bounds within NumPy's isclose fix the entry, whatever their order.
    prob, _ = counted_problem(design_vars=[("x", dict(lower=[0.0, 1.0 + 1e-9], upper=[1.0, 1.0])), BOX[1]])
    assert Optimizer(prob).active_labels == ["x[0]", "y"]


# -- declarations the optimizer cannot honour, refused before any analysis ------------------------------------

REAL_ONLY = pytest.mark.skipif(paths.is_stand_in(openmdao),
                               reason="the stand-in has no discrete variables and no connections")


class Counted(om.ExplicitComponent):
    """f = n * sum(a**2), with a discrete input n when discrete; keeps the a of each analysis."""

    def initialize(self):
        self.options.declare("size", default=1)
        self.options.declare("discrete", default=False)
        self.analyses = []

    def setup(self):
        if self.options["discrete"]:
            self.add_discrete_input("n", 2)
        self.add_input("a", np.full(self.options["size"], 0.5))
        self.add_output("f", 0.0)
        self.declare_partials("f", "a", method="fd")

    def compute(self, inputs, outputs, discrete_inputs=None, discrete_outputs=None):
        self.analyses.append(inputs["a"].tolist())
        outputs["f"] = (discrete_inputs["n"] if discrete_inputs else 1) * np.sum(inputs["a"] ** 2)


def indexed_objective():
    analyses = []

    def compute(v):
        analyses.append(v["x"].tolist())
        return {"f": v["x"] * np.array([1.0, 2.0, 3.0])}

    prob = declare_model(om.Problem(), inputs={"x": 0.5}, outputs={"f": [0.0, 0.0, 0.0]}, compute=compute,
                         design_vars=[("x", dict(lower=0.0, upper=1.0))], objective_options=dict(index=1))
    prob.setup()
    return prob, analyses


def discrete_design_variable():
    prob = om.Problem()
    component = prob.model.add_subsystem("comp", Counted(discrete=True), promotes=["*"])
    prob.model.add_design_var("a", lower=0.0, upper=1.0)
    prob.model.add_design_var("n", lower=0, upper=5)
    prob.model.add_objective("f")
    prob.setup()
    return prob, component.analyses


def input_fed_from_part_of_an_output(run_first):
    def build():
        prob = om.Problem()
        prob.model.add_subsystem("ivc", om.IndepVarComp("big", np.arange(6.0)))
        component = prob.model.add_subsystem("comp", Counted(size=2))
        prob.model.connect("ivc.big", "comp.a", src_indices=[1, 4])
        prob.model.add_design_var("comp.a", lower=-1.0, upper=10.0)
        prob.model.add_objective("comp.f")
        prob.setup()
        if run_first:
            prob.run_model()
        return prob, component.analyses
    return build


FED_FROM_PART = ("Design variable 'comp.a' is an input that takes 2 of the 6 entries of its source 'ivc.big'; EGO "
                 "cannot set it (declare the design variable on 'ivc.big', or feed the input from an output of its "
                 "own size).")
DECLARATIONS = [
    pytest.param(indexed_objective, "Objective 'f' is declared with index 1; EGO needs a one-entry objective, "
                 "declared without an index.", id="an indexed objective"),
    pytest.param(discrete_design_variable,
                 "Design variable 'n' is discrete; EGO does not support discrete design variables.",
                 id="a discrete design variable", marks=REAL_ONLY),
    # The refusal may not depend on whether OpenMDAO has completed its set-up.
    pytest.param(input_fed_from_part_of_an_output(False), FED_FROM_PART,
                 id="an input fed from part of an output, right after setup()", marks=REAL_ONLY),
    pytest.param(input_fed_from_part_of_an_output(True), FED_FROM_PART,
                 id="an input fed from part of an output, after run_model()", marks=REAL_ONLY),
]


@pytest.mark.parametrize("build, message", DECLARATIONS)
def test_a_declaration_it_cannot_honour_is_refused_at_construction(in_tmp_dir, build, message):
    prob, analyses = build()
    before = list(analyses)
    with pytest.raises(ValueError) as caught:
        Optimizer(prob)
    assert str(caught.value) == message
    assert analyses == before and not (in_tmp_dir / "ego_history.json").exists()


def test_an_indexed_constraint_is_refused_with_advice_that_works(in_tmp_dir):
    # Bounds for the two entries of one output: first as aliases on disjoint indices, then as the message advises.
    def build(constraints):
        prob = declare_model(om.Problem(), inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0, "g": [0.0, 0.0]},
                             compute=lambda v: {"f": v["x"] @ v["x"], "g": v["x"].copy()},
                             design_vars=[("x", dict(lower=0.0, upper=1.0))], constraints=constraints)
        prob.setup()
        return prob

    with pytest.raises(ValueError) as caught:
        Optimizer(build([("g", dict(upper=0.8, indices=[0], alias="g0")),
                         ("g", dict(upper=0.9, indices=[1], alias="g1"))]))
    assert str(caught.value) == ("Constraint 'g0' is declared with indices; EGO needs every entry of a constraint. "
                                 "Declare one constraint over the whole output instead, with per-entry lower and "
                                 "upper arrays where its entries need different bounds.")
    optimizer = Optimizer(build([("g", dict(upper=[0.8, 0.9]))]))
    assert list(optimizer.nonlinear_constraints) == ["g"]


def test_a_problem_on_the_one_process_of_the_world_is_accepted(in_tmp_dir):
    from mpi4py import MPI

    prob = declare_model(om.Problem(comm=MPI.COMM_SELF), inputs={"x": 0.5}, outputs={"f": 0.0},
                         compute=lambda v: {"f": v["x"] ** 2}, design_vars=[("x", dict(lower=0.0, upper=1.0))])
    prob.setup()
    assert Optimizer(prob).active_labels == ["x"]
