"""Small OpenMDAO problems for the tests (real OpenMDAO or the stand-in)."""

import numpy as np
import openmdao.api as om


def make_problem(inputs, outputs, compute, design_vars, objective="f", constraints=(), objective_options=None):
    """A set-up Problem over one callable.

    design_vars: list of (name, options); constraints: list of (name, options).
    """
    model = om.FunctionModel(inputs=inputs, outputs=outputs, compute=compute)
    for name, options in design_vars:
        model.add_design_var(name, **options)
    if objective is not None:
        model.add_objective(objective, **(objective_options or {}))
    for name, options in constraints:
        model.add_constraint(name, **options)
    prob = om.Problem(model)
    prob.setup()
    return prob


def quadratic_problem(**constraint_overrides):
    """x (2 entries) and y (scalar); f = |x|^2 + y^2; linear g = x0 + x1 + y; nonlinear h = x0 * y."""

    def compute(v):
        x, y = v["x"], v["y"][0]
        return {"f": x @ x + y * y, "g": x[0] + x[1] + y, "h": x[0] * y}

    constraints = [("g", dict(upper=1.0, linear=True)), ("h", dict(lower=-2.0))]
    return make_problem(
        inputs={"x": [0.5, 0.25], "y": 0.0}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-2.0, upper=2.0))],
        constraints=constraints,
    )
