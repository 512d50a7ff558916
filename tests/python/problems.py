"""Small OpenMDAO problems for the tests, built the way a user builds them
(real OpenMDAO or the stand-in)."""

import json

import numpy as np
import openmdao.api as om

# How OpenMDAO reports an error raised in the analysis component's compute.
ANALYSIS_ERROR_PREFIX = "'analysis' <class Analysis>: Error calling compute(), "


class Analysis(om.ExplicitComponent):
    """One component over a callable: compute(values) gets a dict of the current
    float64 values (inputs and outputs) and returns a dict of new output values;
    outputs it leaves out keep their values. Partials by finite differences."""

    def __init__(self, inputs, outputs, compute):
        super().__init__()
        self._initial_inputs = inputs
        self._initial_outputs = outputs
        self._compute = compute

    def setup(self):
        for name, value in self._initial_inputs.items():
            self.add_input(name, val=np.array(value, dtype=float))
        for name, value in self._initial_outputs.items():
            self.add_output(name, val=np.array(value, dtype=float))
        self.declare_partials("*", "*", method="fd")

    def compute(self, inputs, outputs):
        values = {name: np.array(inputs[name]) for name in self._initial_inputs}
        values.update((name, np.array(outputs[name])) for name in self._initial_outputs)
        for name, value in (self._compute(values) or {}).items():
            outputs[name] = value


def declare_model(prob, inputs, outputs, compute, design_vars, objective="f", constraints=(),
                  objective_options=None):
    """Adds the analysis to prob.model and declares the design variables, the
    objective and the constraints: (name, options) lists."""
    prob.model.add_subsystem("analysis", Analysis(inputs, outputs, compute), promotes=["*"])
    for name, options in design_vars:
        prob.model.add_design_var(name, **options)
    if objective is not None:
        prob.model.add_objective(objective, **(objective_options or {}))
    for name, options in constraints:
        prob.model.add_constraint(name, **options)
    return prob


def make_problem(inputs, outputs, compute, design_vars, objective="f", constraints=(), objective_options=None):
    """A set-up Problem over one callable.

    design_vars: list of (name, options); constraints: list of (name, options).
    """
    prob = declare_model(om.Problem(), inputs, outputs, compute, design_vars, objective, constraints,
                         objective_options)
    prob.setup()
    return prob


def quadratic_problem(on_analysis=None, **constraint_overrides):
    """x (2 entries) and y (scalar); f = |x|^2 + y^2; linear g = x0 + x1 + y; nonlinear h = x0 * y.
    on_analysis(), when given, runs first in every analysis."""

    def compute(v):
        if on_analysis is not None:
            on_analysis()
        x, y = v["x"], v["y"][0]
        return {"f": x @ x + y * y, "g": x[0] + x[1] + y, "h": x[0] * y}

    constraints = [("g", dict(upper=1.0, linear=True)), ("h", dict(lower=-2.0))]
    return make_problem(
        inputs={"x": [0.5, 0.25], "y": 0.0}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-2.0, upper=2.0))],
        constraints=constraints,
    )


def hartmann3_problem():
    """Hartmann's 3-D function on [0, 1]^3 under the linear equality x0 + x1 + x2 = 1.5 and the linear
    inequality x0 - x2 <= 0: a flat EI over much of the plane, where the search often ends on a start."""
    a = np.array([[3.0, 10, 30], [0.1, 10, 35], [3.0, 10, 30], [0.1, 10, 35]])
    p = 1e-4 * np.array([[3689, 1170, 2673], [4699, 4387, 7470], [1091, 8732, 5547], [381, 5743, 8828]])
    alpha = np.array([1.0, 1.2, 3.0, 3.2])

    def compute(v):
        x = v["x"]
        return {"f": -alpha @ np.exp(-(a * (x - p) ** 2).sum(axis=1)), "e": x.sum(), "d": x[0] - x[2]}

    return make_problem(inputs={"x": [0.3, 0.5, 0.7]}, outputs={"f": 0.0, "e": 0.0, "d": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("e", dict(equals=1.5, linear=True)), ("d", dict(upper=0.0, linear=True))])


def sum_equality_problem(total, n=2):
    """x in [0, 1]^n under the linear equality x0 + x1 = total; f = (x0 - 0.3)^2 + (x1 - 0.9)^2, plus
    (x2 - 0.4)^2 when n is 3. total 1 leaves a line; total 2 fixes x0 = x1 = 1, leaving a single design on
    the square and a line along x2 in the cube."""
    target = np.array([0.3, 0.9, 0.4])[:n]

    def compute(v):
        x = v["x"]
        return {"f": ((x - target) ** 2).sum(), "e": x[0] + x[1]}

    return make_problem(inputs={"x": [0.5] * n}, outputs={"f": 0.0, "e": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("e", dict(equals=total, linear=True))])


def sine_problem():
    """One variable x in [0, 1]; f = sin(9x) + (x - 0.3)^2, least at x = 0.518209 (f = -0.951209)."""
    return make_problem(inputs={"x": 0.5}, outputs={"f": 0.0},
                        compute=lambda v: {"f": np.sin(9 * v["x"]) + (v["x"] - 0.3) ** 2},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))])


def forrester(x):
    return (6 * x - 2) ** 2 * np.sin(12 * x - 4)


def sine(x):
    return np.sin(9 * x) + (x - 0.3) ** 2


def squared_bound_problem(objective, bound, baseline, fixed=()):
    """One free entry x0 in [0, 1] under the nonlinear bound c = x0^2 <= bound, active at the optimum;
    f = objective(x0). fixed: values of further entries of x, each fixed by equal bounds."""
    lower, upper = [0.0, *fixed], [1.0, *fixed]
    return make_problem(inputs={"x": [baseline, *fixed]}, outputs={"f": 0.0, "c": 0.0},
                        compute=lambda v: {"f": objective(v["x"][0]), "c": v["x"][0] ** 2},
                        design_vars=[("x", dict(lower=lower, upper=upper))],
                        constraints=[("c", dict(upper=bound))])


def wide_objective(x):
    return float(np.sum((x - 0.3) ** 2) + np.sin(5 * x[0]))


def wide_problem():
    """x (10 entries in [-1, 1]), objective only: a problem whose Kriging training is slow on many samples."""
    return make_problem(inputs={"x": np.zeros(10)}, outputs={"f": 0.0},
                        compute=lambda v: {"f": wide_objective(v["x"])},
                        design_vars=[("x", dict(lower=-1.0, upper=1.0))])


def write_saved_doe(count, path="ego_history.json"):
    """A history file holding count successful DOE samples of wide_problem, which a run with n_doe=count
    reuses instead of analysing them: its first Kriging training starts at once on count + 1 samples."""
    designs = np.random.default_rng(0).uniform(-1.0, 1.0, (count, 10))
    samples = [{"sample_id": i + 1, "source": "doe", "status": "success", "feasible": True,
                "design_vector": x.tolist(), "design_variables": {"x": x.tolist()},
                "objective": {"f": wide_objective(x)}, "constraints": {}} for i, x in enumerate(designs)]
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"active_design_dimension": 10, "n_doe": count, "samples": samples}, file)


def large_box_equality_problem(a0, a1, partials="cs", top=1e8):
    """x0, x1 between 0 and top (SI-sized values; a negative top gives a box of negative values) under the linear
    equality a0*x0 + a1*x1 = 0, started on it; f = ((x0 - 0.3 top)^2 + (x1 - 0.6 top)^2) / top^2. partials "fd":
    the equation's derivatives by forward differences, so that the affine model holds them as rounded there."""
    prob = om.Problem()
    comp = om.ExecComp(["f = ((x0 - 0.3*top)**2 + (x1 - 0.6*top)**2) / top**2", "h = a0*x0 + a1*x1"],
                       top={"val": top}, a0={"val": a0}, a1={"val": a1})
    if partials == "fd":
        comp.declare_partials("*", "*", method="fd")
    prob.model.add_subsystem("equation", comp, promotes=["*"])
    for name in ("x0", "x1"):
        prob.model.add_design_var(name, lower=min(0.0, top), upper=max(0.0, top))
    prob.model.add_objective("f")
    prob.model.add_constraint("h", equals=0.0, linear=True)
    prob.setup()
    prob.set_val("x1", 0.4 * top)
    prob.set_val("x0", -a1 * 0.4 * top / a0)
    return prob


def steep_row_problem(size):
    """x0, x1 on [0, 1] under the linear constraint size*(x0 - x1) <= 0, started at (0.25, 0.5);
    f = (x0 - 0.3)^2 + 2 (x1 - 0.3)^2, least on the row's edge at (0.3, 0.3)."""
    prob = om.Problem()
    prob.model.add_subsystem("f", om.ExecComp("f = (x0 - 0.3)**2 + 2*(x1 - 0.3)**2"), promotes=["*"])
    prob.model.add_subsystem("c", om.ExecComp(f"c = {size!r}*(x0 - x1)"), promotes=["*"])
    for name in ("x0", "x1"):
        prob.model.add_design_var(name, lower=0.0, upper=1.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("c", upper=0.0, linear=True)
    prob.setup()
    prob.set_val("x0", 0.25)
    prob.set_val("x1", 0.5)
    return prob


class UnitsRows(om.ExplicitComponent):
    """x0, x1, ... -> f = sum((z - 0.3)^2) over z = (x - low) / (high - low), and g = matrix @ x, with exact
    partials (derivatives by differences would differ with the units)."""

    def __init__(self, low, high, matrix):
        super().__init__()
        self._low, self._range, self._matrix = low, high - low, matrix

    def setup(self):
        for j in range(len(self._low)):
            self.add_input(f"x{j}", val=self._low[j])
        self.add_output("f", val=0.0)
        for i in range(len(self._matrix)):
            self.add_output(f"g{i}", val=0.0)
        self.declare_partials("*", "*")

    def compute(self, inputs, outputs):
        x = np.array([inputs[f"x{j}"][0] for j in range(len(self._low))])
        outputs["f"] = np.sum(((x - self._low) / self._range - 0.3) ** 2)
        for i, row in enumerate(self._matrix):
            outputs[f"g{i}"] = row @ x

    def compute_partials(self, inputs, partials):
        for j in range(len(self._low)):
            z = (inputs[f"x{j}"][0] - self._low[j]) / self._range[j]
            partials["f", f"x{j}"] = 2.0 * (z - 0.3) / self._range[j]
            for i, row in enumerate(self._matrix):
                partials[f"g{i}", f"x{j}"] = row[j]


def problem_in_units(lower, upper, rows, bounds, start, column_units=None, row_units=None, ref=False):
    """Design variables x0, x1, ... in [lower, upper] under the linear constraints rows @ x within bounds (one
    (lower, upper) pair per row, equal for an equality), started at start, written in other units: x_j in units
    column_units[j] (its box and start multiplied, its coefficients divided) and row i in row_units[i] (its
    coefficients and bounds multiplied); ref=True declares each variable's upper bound as its ref. The objective
    is the same function of the design divided by its box in any units."""
    n, m = len(lower), len(rows)
    columns = np.ones(n) if column_units is None else np.asarray(column_units, float)
    row_scale = np.ones(m) if row_units is None else np.asarray(row_units, float)
    low, high = np.asarray(lower, float) * columns, np.asarray(upper, float) * columns
    matrix = row_scale[:, None] * np.asarray(rows, float) / columns[None, :]
    prob = om.Problem()
    prob.model.add_subsystem("rows", UnitsRows(low, high, matrix), promotes=["*"])
    for j in range(n):
        prob.model.add_design_var(f"x{j}", lower=low[j], upper=high[j], **({"ref": high[j]} if ref else {}))
    prob.model.add_objective("f")
    for i, ((bound_low, bound_high), scale) in enumerate(zip(bounds, row_scale)):
        if bound_low == bound_high:
            prob.model.add_constraint(f"g{i}", equals=bound_low * scale, linear=True)
        else:
            prob.model.add_constraint(f"g{i}", lower=bound_low * scale, upper=bound_high * scale, linear=True)
    prob.setup()
    for j, value in enumerate(np.asarray(start, float) * columns):
        prob.set_val(f"x{j}", value)
    return prob


# Problems whose designs must not depend on their units, each as problem_in_units' first five arguments.
UNITS_PROBLEMS = {
    # x0 = x1 and a band 2e-3 wide around x0 + 2 x1 = 0.3: a segment of 6.7e-4 of the box
    "band": ([0, 0], [1, 1], [[1, -1], [1, 2]], [(0, 0), (0.299, 0.301)], [0.1, 0.1]),
    # three generators in MW, their sum the demand, two ramp bands
    "dispatch": ([100, 100, 100], [1000, 1000, 1000], [[1, 1, 1], [1, -1, 0], [0, 1, -1]],
                 [(1800, 1800), (-200, 200), (-200, 200)], [600, 600, 600]),
    # x1 moves the row 1e10 times less across its box than x0 does: x1 is drawn over its whole box
    "coefficients against ranges": ([-1e9, -0.01], [1e9, 0.01], [[1e-4, -1e-3]], [(0, 0)], [0, 0]),
    # two equalities whose rows are parallel to 3e-7 and a band along a row as close to them, all met at the start
    "nearly parallel equalities": (
        [0] * 6, [1] * 6,
        [[1, 2, -1, 0.5, 1.5, -0.7], [1.00000009, 1.99999994, -0.99999985, 0.50000003, 1.49999988, -0.69999994],
         [0.99999997, 2.00000012, -0.99999994, 0.49999991, 1.50000003, -0.699999925]],
        [(1.3, 1.3), (1.300000093, 1.300000093), (1.2500000885, 1.3500000885)], [0.4, 0.5, 0.6, 0.5, 0.4, 0.5]),
}
