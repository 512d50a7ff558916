"""Problems and controls that cannot be optimized are refused with an error that names the cause, before the
analyses that the cause makes useless, and nothing recorded is lost."""

import json

import numpy as np
import openmdao.api as om
import pytest

import tarnwick.base.ego as ego
from problems import declare_model

Optimizer = ego.ego_optimizer
BOX = [("x", dict(lower=0.0, upper=1.0)), ("y", dict(lower=0.0, upper=1.0))]
NOBODY_MEETS = [("g", dict(upper=0.5, linear=True)), ("h", dict(equals=1.2, linear=True))]  # x0 + 2 x1 twice


def counted_problem(design_vars=BOX, constraints=(), set_up=True):
    """x (2 entries) and y; f = |x|^2 + y^2, g = h = x0 + 2 x1. Returns the problem and its list of analyses."""
    analyses = []

    def compute(v):
        x, y = v["x"], v["y"][0]
        analyses.append(x.tolist())
        return {"f": x @ x + y * y, "g": x[0] + 2.0 * x[1], "h": x[0] + 2.0 * x[1]}

    prob = declare_model(om.Problem(), inputs={"x": [0.5, 0.25], "y": 0.5}, outputs={"f": 0.0, "g": 0.0, "h": 0.0},
                         compute=compute, design_vars=design_vars, constraints=constraints)
    if set_up:
        prob.setup()
    return prob, analyses


def run(prob, **controls):
    optimizer = Optimizer(prob, n_doe=3, ego_n_iters=1, n_multi_start=2, **controls)
    return optimizer, optimizer.run()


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


def test_inverted_bounds_of_a_fixed_entry_are_no_error(in_tmp_dir, capsys):
    # Bounds within NumPy's isclose fix the entry, whatever their order.
    prob, _ = counted_problem(design_vars=[("x", dict(lower=[0.0, 1.0 + 1e-9], upper=[1.0, 1.0])), BOX[1]])
    assert Optimizer(prob).active_labels == ["x[0]", "y"]
