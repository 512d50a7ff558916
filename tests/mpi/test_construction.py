"""Construction on 3 ranks: every rank makes the set-up final and parses the
same model, only rank 0 warns about fixed design entries, and only rank 0
takes over a ledger."""

import openmdao
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir, outcome
from paths import is_stand_in
from problems import declare_model, make_problem
from tarnwick.base.ego import ego_optimizer


def compute(v):
    x, y = v["x"], v["y"][0]
    return {"f": x @ x + y * y, "g": x[0] + x[2] + y, "h": x * y}


def make():
    # x[1] and the whole of z are fixed; y is driver-scaled.
    return make_problem(
        inputs={"x": [0.5, 0.3, 0.25], "y": 0.0, "z": 2.0},
        outputs={"f": 0.0, "g": 0.0, "h": [0.0, 0.0, 0.0]},
        compute=compute,
        design_vars=[("x", dict(lower=[-1.0, 0.3, -1.0], upper=[1.0, 0.3, 1.0])),
                     ("z", dict(lower=2.0, upper=2.0)),
                     ("y", dict(lower=-2.0, upper=2.0, scaler=-2.0))],
        constraints=[("h", dict(lower=-1.0)), ("g", dict(upper=1.0, linear=True))],
    )


def model_view(opt):
    return {
        "xlimits": opt.xlimits.tolist(),
        "labels": opt.active_labels,
        "terms": opt.nonlinear_terms,
        "internal_xlimits": opt.internal_xlimits.tolist(),
        "linear": list(opt.linear_constraints),
        "nonlinear": list(opt.nonlinear_constraints),
        "design_vars": [(e["name"], e["active"].tolist(), e["template"].tolist()) for e in opt.design_vars],
        "scalers": {name: s.tolist() for name, s in opt.constraint_scalers.items()},
    }


in_work_dir()
prob = make()
(status, opt), printed = captured(lambda: ego_optimizer(prob, n_doe=3))
views = everywhere(model_view(opt) if status == "ok" else opt)


def same_model_everywhere():
    assert status == "ok", opt
    assert all(view == views[0] for view in views), views
    view = views[0]
    assert view["labels"] == ["x[0]", "x[2]", "y"]
    assert view["xlimits"] == [[-1.0, 1.0], [-1.0, 1.0], [-2.0, 2.0]]
    assert view["internal_xlimits"] == [[-1.0, 1.0], [-1.0, 1.0], [-4.0, 4.0]]
    assert [(t["name"], t["index"], t["lower"]) for t in view["terms"]] == [("h", i, -1.0) for i in range(3)]
    assert (view["linear"], view["nonlinear"]) == (["g"], ["h"])
    assert view["design_vars"] == [("x", [True, False, True], [0.5, 0.3, 0.25]), ("y", [True], [0.0])]


def only_rank0_warns():
    expected = ("EGO:INFO WARNING: x indices [1] have identical bounds and will be excluded from EGO.\n"
                "EGO:INFO WARNING: z indices [0] have identical bounds and will be excluded from EGO.\n")
    assert printed == (expected if RANK == 0 else ""), repr(printed)


check("every rank holds the same parsed model", same_model_everywhere)
check("only rank 0 prints the fixed-entry warnings", only_rank0_warns)

# A sample recorded by rank 0 writes the ledger; a later optimizer in the same
# directory hands its records to rank 0 alone.
x = opt._get_active_design_vector()
(_, evaluation), _ = captured(lambda: opt._evaluate_collective(x, "baseline"))
if RANK == 0:
    opt._record_evaluation(x, evaluation, "baseline")
(restarted_status, restarted), _ = captured(lambda: ego_optimizer(prob, n_doe=3))
counts = everywhere(len(restarted.history_records) if restarted_status == "ok" else restarted)
check("only rank 0 takes over the saved ledger records", lambda: assert_equal(counts, [1, 0, 0]))

refused = everywhere(outcome(lambda: ego_optimizer(prob, n_doe=1, cstr_tol=0.0)))
check("a refused control fails alike on every rank",
      lambda: assert_equal(refused, [("error", "ValueError: n_doe must be at least two.")] * 3))


def swapped_bounds():
    return make_problem(inputs={"x": 0.5}, outputs={"f": 0.0}, compute=lambda v: {"f": v["x"] ** 2},
                        design_vars=[("x", dict(lower=1.0, upper=0.0))])


def never_set_up():
    return declare_model(om.Problem(), inputs={"x": 0.5}, outputs={"f": 0.0}, compute=lambda v: {},
                         design_vars=[("x", dict(lower=0.0, upper=1.0))])


def aliases_sharing_an_output():
    return make_problem(inputs={"x": 0.5}, outputs={"f": 0.0, "g": 0.0},
                        compute=lambda v: {"f": v["x"] ** 2, "g": v["x"]},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("g", dict(upper=0.5, alias="g_hi")), ("g", dict(lower=0.1, alias="g_lo"))])


def constrained(**bounds):
    """x in [0, 1] under the constraint g = (x, 2 x) with those bounds."""
    return make_problem(inputs={"x": 0.5}, outputs={"f": 0.0, "g": [0.0, 0.0]},
                        compute=lambda v: {"f": v["x"] ** 2, "g": v["x"] * [1.0, 2.0]},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))], constraints=[("g", bounds)])


BAD_PROBLEMS = [
    ("two aliases on one output", aliases_sharing_an_output, {},
     "RuntimeError: <model> <class Group>: Indices for aliases ['g_hi', 'g_lo'] are overlapping "
     "constraint/objective 'analysis.g'."),
    ("a NaN cstr_tol", make, dict(cstr_tol=float("nan")), "ValueError: cstr_tol must be a finite number."),
    ("a lower bound above its upper bound", swapped_bounds, {},
     "ValueError: Design variable 'x' has its lower bound 1 above its upper bound 0."),
    ("a problem never set up", never_set_up, {},
     "RuntimeError: The OpenMDAO problem is not set up: call prob.setup() before creating ego_optimizer."),
    ("a NaN bound of a linear constraint", lambda: constrained(upper=[1.0, float("nan")], linear=True), {},
     "ValueError: Constraint 'g[1]' has a NaN upper bound."),
    ("an aliased constraint's lower bound above its upper bound",
     lambda: constrained(lower=30.0, upper=20.0, alias="g_band"), {},
     "ValueError: Constraint 'g_band[0]' has its lower bound 30 above its upper bound 20."),
    ("an aliased linear constraint's lower bound at inf",
     lambda: constrained(lower=float("inf"), linear=True, alias="g_floor"), {},
     "ValueError: Constraint 'g_floor[0]' has an infinite lower bound (1e+30), which no value can meet."),
    ("an upper bound at -inf", lambda: constrained(upper=float("-inf")), {},
     "ValueError: Constraint 'g[0]' has an infinite upper bound (-1e+30), which no value can meet."),
]
def construct(prob, controls):
    ego_optimizer(prob, n_doe=3, **controls)
    return "constructed"  # a problem that is not refused fails the check, not the gathering


for name, build, controls, expected in BAD_PROBLEMS:
    bad = build()
    refused = everywhere(outcome(lambda: construct(bad, controls)))
    check(f"{name} is refused alike on every rank", lambda: assert_equal(refused, [("error", expected)] * 3))


def in_units():
    # x in m declared in cm with a ref: the box is 0..1 m once the units are
    # folded into the scalers, in the final set-up (collective).
    prob = om.Problem()
    prob.model.add_subsystem("c", om.ExecComp("f = x**2", x={"val": 0.5, "units": "m"}, f={"units": "m**2"}),
                             promotes=["*"])
    prob.model.add_design_var("x", lower=0, upper=100, units="cm", ref=200)
    prob.model.add_objective("f", units="cm**2")
    prob.setup()
    prob.set_val("x", 0.25)
    return prob


if not is_stand_in(openmdao):  # the stand-in has no units
    (status, in_m), _ = captured(lambda: ego_optimizer(in_units(), n_doe=3))
    boxes = everywhere((in_m.xlimits.tolist(), in_m._get_active_design_vector().tolist()) if status == "ok" else in_m)
    check("declared units give the box in the model's units on every rank",
          lambda: assert_equal(boxes, [([[0.0, 1.0]], [0.25])] * 3))


finish()
