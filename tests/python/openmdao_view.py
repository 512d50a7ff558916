"""What the optimizer reads from a few problems, built with whichever OpenMDAO
EGO_TEST_OPENMDAO names, and what it makes of them; written to the file named
by the first argument as a pickle of plain Python values.

test_openmdao_agreement.py runs this once with the stand-in and once with the
real OpenMDAO and compares the two views.
"""

import pickle
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import paths  # noqa: E402

paths.prepare()

import numpy as np  # noqa: E402
import openmdao.api as om  # noqa: E402

from problems import declare_model  # noqa: E402


def plain(value):
    """A value with its Python type, dtype and shape spelled out, for comparison."""
    if isinstance(value, np.ndarray):
        return ("ndarray", str(value.dtype), value.shape, value.tolist())
    if isinstance(value, (bool, np.bool_)):
        return ("bool", bool(value))
    if isinstance(value, (int, np.integer)):
        return ("int", int(value))
    if isinstance(value, (float, np.floating)):
        return (type(value).__name__, float(value))
    if isinstance(value, (tuple, list)):
        return (type(value).__name__, [plain(item) for item in value])
    if isinstance(value, dict):
        return ("dict", {key: plain(item) for key, item in value.items()})
    if value is None or isinstance(value, str):
        return value
    return ("object", type(value).__name__)


def metadata(meta):
    """One metadata map: its key order, and the values the optimizer reads."""
    read = {key: plain(meta[key]) for key in ("lower", "upper", "equals", "scaler", "adder", "total_scaler",
                                              "total_adder", "ref", "ref0", "linear", "size", "name", "type")
            if key in meta}
    read["indices given"] = meta.get("indices") is not None
    return {"keys": list(meta), "read": read}


def outcome(call):
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the kind and text are the outcome
        return ("error", type(error).__name__, str(error))


def view(prob, names):
    """Metadata maps, values, totals and failures as the optimizer meets them."""
    model = prob.model
    result = {
        kind: [(name, metadata(meta)) for name, meta in getattr(model, f"get_{kind}")(use_prom_ivc=True).items()]
        for kind in ("design_vars", "objectives", "constraints")}
    get = lambda name: plain(prob.get_val(name, get_remote=True))  # noqa: E731
    result["initial values"] = {name: get(name) for name in names}
    result["first run"] = outcome(prob.run_model)
    result["values after a run"] = {name: get(name) for name in names}
    of = list(model.get_objectives()) + list(model.get_constraints())
    wrt = list(model.get_design_vars())
    result["totals"] = outcome(lambda: {key: plain(block) for key, block in prob.compute_totals(
        of=of, wrt=wrt, return_format="flat_dict", driver_scaling=False).items()})
    result["totals order"] = outcome(lambda: [key for key in prob.compute_totals(
        of=of, wrt=wrt, return_format="flat_dict", driver_scaling=False)])
    return result


# -- the problems ----------------------------------------------------------------------------------------------

def scaled_problem(z_upper=None):
    """Scaler/adder, ref/ref0, a fixed entry, absent, one-sided, double-sided and equality bounds, linear flags."""

    def compute(v):
        x, y, z = v["x"], v["y"][0], v["z"][0]
        return {"f": x @ x + y * y + z, "e": x[0] + 2.0 * x[1] + 3.0 * y,
                "c": np.array([x[0] - x[2], 4.0 * x[2] + y + 1.0]), "n": x[0] * y, "d": [y - z, y + z],
                "free": x[2] * z}

    prob = declare_model(
        om.Problem(), inputs={"x": [0.25, 0.5, -0.5], "y": 1.5, "z": 0.0},
        outputs={"f": 0.0, "e": 0.0, "c": [0.0, 0.0], "n": 0.0, "d": [0.0, 0.0], "free": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=[-3.0, 0.5, -3.0], upper=[3.0, 0.5, 3.0], scaler=2.0, adder=1.0)),
                     ("y", dict(lower=0.0, upper=3.0, ref=4.0, ref0=2.0)),
                     ("z", dict(lower=-1.0, upper=z_upper))],
        objective_options=dict(ref=10.0, ref0=1.0),
        constraints=[("e", dict(equals=1.0, scaler=2.0, linear=True)),
                     ("n", dict(upper=1.0)),
                     ("c", dict(lower=[-1.0, -1e30], upper=[1e30, 5.0], scaler=-2.0, adder=3.0, linear=True)),
                     ("d", dict(lower=[-1.0, 0.0], upper=2.0, ref=[10.0, 20.0], ref0=[0.0, 5.0])),
                     ("free", dict(upper=np.inf, scaler=[3.0]))])
    prob.setup()
    return prob, ["x", "y", "z", "f", "e", "c", "n", "d", "free"]


class Analytic(om.ExplicitComponent):
    def setup(self):
        self.add_input("a", val=[1.0, 2.0])
        self.add_output("q", val=0.0)
        self.add_output("r", val=np.zeros(2))
        self.declare_partials("q", "a")
        self.declare_partials("r", "a", method="fd")

    def compute(self, inputs, outputs):
        a = inputs["a"]
        outputs["q"] = a[0] ** 2 * a[1]
        outputs["r"] = [a[0] + a[1], 2.0 * a[1]]

    def compute_partials(self, inputs, partials):
        a = inputs["a"]
        partials["q", "a"] = [[2.0 * a[0] * a[1], a[0] ** 2]]


def chained_problem(indexed=True):
    """ExecComps and an analytic component, one feeding the next; an indexed constraint."""
    prob = om.Problem()
    prob.model.add_subsystem("analytic", Analytic(), promotes=["*"])
    prob.model.add_subsystem("sq", om.ExecComp("s = q**2 + sum(r)", s=0.0, r=np.zeros(2)), promotes=["*"])
    prob.model.add_subsystem("mix", om.ExecComp(["u = s * a", "w = a[0] - a[1]"], a=[1.0, 2.0], u=np.zeros(2)),
                             promotes=["*"])
    prob.model.add_design_var("a", lower=[-2.0, -3.0], upper=[2.0, 3.0])
    prob.model.add_objective("s", scaler=0.5)
    prob.model.add_constraint("u", **(dict(upper=[8.0], indices=[1]) if indexed else dict(upper=[4.0, 8.0])))
    prob.model.add_constraint("w", lower=-1.0, linear=True)
    prob.setup()
    return prob, ["a", "q", "r", "s", "u", "w"]


class Boom(om.ExplicitComponent):
    """Fails when x0 > 1: with an AnalysisError, or another kind chosen by `kind`."""

    kind = None

    def setup(self):
        self.add_input("x", val=[0.5, 0.5])
        self.add_output("f", val=0.0)
        self.add_output("g", val=0.0)
        self.declare_partials("*", "*", method="fd")

    def compute(self, inputs, outputs):
        x = inputs["x"]
        outputs["g"] = x[0] + x[1]  # written before the failure
        if x[0] > 1.0:
            raise (self.kind or om.AnalysisError("x0 too big"))
        outputs["f"] = x @ x


def failures():
    """AnalysisError and other errors out of run_model, stale outputs, the next run, a wrong-size write."""
    prob = om.Problem()
    boom = prob.model.add_subsystem("boom", Boom(), promotes=["*"])
    prob.model.add_design_var("x", lower=0.0, upper=2.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("g", upper=3.0)
    prob.setup()
    get = lambda name: plain(prob.get_val(name, get_remote=True))  # noqa: E731
    result = {"first run": outcome(prob.run_model)}
    prob.set_val("x", np.array([1.5, 0.25]))
    result["failed run"] = outcome(prob.run_model)
    result["values after the failed run"] = {name: get(name) for name in ("x", "f", "g")}
    for label, kind in [("empty FloatingPointError", FloatingPointError()), ("KeyError", KeyError("probe")),
                        ("ValueError", ValueError("bad mesh"))]:
        boom.kind = kind
        result[label] = outcome(prob.run_model)
    boom.kind = None
    prob.set_val("x", [0.5, 0.75])
    result["next run"] = outcome(prob.run_model)
    result["values after the next run"] = {name: get(name) for name in ("x", "f", "g")}
    result["set_val of a wrong size"] = outcome(lambda: prob.set_val("x", np.array([1.0, 2.0, 3.0])))
    result["get_val of an unknown name"] = outcome(lambda: prob.get_val("nothing", get_remote=True))
    return result


def misbuilt():
    """Mistakes that OpenMDAO refuses when the problem is set up or its metadata read."""

    def attempt(build):
        def run():
            prob = om.Problem()
            build(prob.model)
            prob.setup()
            prob.model.get_constraints()
        kind_and_text = outcome(run)
        # the problem's name in the text comes from the script's name and a counter
        return kind_and_text[:2] + tuple(re.sub(r"problem '[^']*'", "problem", text) for text in kind_and_text[2:])

    def shapes(model):
        model.add_subsystem("a", om.ExecComp("y = 2 * x", x=np.ones(2), y=np.ones(2)), promotes=["*"])
        model.add_subsystem("b", om.ExecComp("z = sum(y)", y=np.ones(3)), promotes=["*"])

    def defaults(model):
        model.add_subsystem("a", om.ExecComp("y = 2 * x", x=1.0), promotes=["*"])
        model.add_subsystem("b", om.ExecComp("z = 3 * x", x=2.0), promotes=["*"])

    def bound_size(model):
        model.add_subsystem("a", om.ExecComp("y = 2 * x", x=np.ones(2), y=np.ones(2)), promotes=["*"])
        model.add_constraint("y", upper=[1.0, 2.0, 3.0])

    return {"connected shapes differ": attempt(shapes), "promoted inputs differ": attempt(defaults),
            "a bound of the wrong size": attempt(bound_size)}


def aliased_problem(shared=False):
    """Constraints under aliases, one of them linear; with shared, two aliases on one output."""
    second = ("g", dict(lower=0.01, alias="g_lo")) if shared else ("k", dict(lower=-0.5))

    def compute(v):
        x = v["x"]
        return {"f": x @ x, "g": x[0] * x[1], "h": x[0] + 2.0 * x[1], "k": x[0] - x[1]}

    prob = declare_model(om.Problem(), inputs={"x": [0.2, 0.1]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0, "k": 0.0},
                         compute=compute, design_vars=[("x", dict(lower=0.0, upper=1.0))],
                         constraints=[("g", dict(upper=0.5, alias="g_hi")),
                                      ("h", dict(upper=2.0, scaler=4.0, linear=True, alias="h_lin")), second])
    prob.setup()
    return prob


def not_set_up():
    """A problem whose setup() was never called: what tells it, and what the optimizer makes of it."""
    from tarnwick.base.ego import ego_optimizer

    prob = declare_model(om.Problem(), inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0}, compute=lambda v: {},
                         design_vars=[("x", dict(lower=0.0, upper=1.0))])
    return {"model pathname": plain(prob.model.pathname), "optimizer": outcome(lambda: ego_optimizer(prob))}


def parsed(prob):
    """What the optimizer made of the problem: its parsed formulation and affine model."""
    from tarnwick.base.ego import ego_optimizer

    optimizer = ego_optimizer(prob)
    x = optimizer._get_active_design_vector()
    prob.run_model()
    optimizer._initialize_linear_constraints(x)
    fields = ("xlimits", "x_scaler", "x_adder", "internal_xlimits", "active_labels", "objective_name",
              "objective_scaler", "linear_constraints", "nonlinear_constraints", "nonlinear_terms",
              "constraint_scalers", "linear_matrix", "linear_offset", "linear_lower", "linear_upper")
    return {name: plain(getattr(optimizer, name)) for name in fields}


def main():
    views = {}
    for name, build in [("scaled", scaled_problem), ("chained", chained_problem)]:
        prob, names = build()
        views[name] = view(prob, names)
    views["scaled, parsed"] = outcome(lambda: parsed(scaled_problem(z_upper=2.0)[0]))
    views["scaled without a bound, parsed"] = outcome(lambda: parsed(scaled_problem()[0]))
    views["chained, parsed"] = outcome(lambda: parsed(chained_problem(indexed=False)[0]))
    views["failures"] = failures()
    views["misbuilt"] = misbuilt()
    views["not set up"] = not_set_up()
    views["aliased, parsed"] = outcome(lambda: parsed(aliased_problem()))
    views["two aliases on one output, parsed"] = outcome(lambda: parsed(aliased_problem(shared=True)))
    with open(sys.argv[1], "wb") as out:
        pickle.dump(views, out)


if __name__ == "__main__":
    main()
