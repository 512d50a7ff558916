"""Declarations and start values that differ between the 3 processes.

A declaration given otherwise on one process is refused on every process
before any analysis, naming what differs as the user declared it (the ref,
scaler, adder, ref0 or units rather than the driver-scaled bounds they
change) and, for a name some processes leave out, the processes on either
side. Start values set otherwise on each process (set_val per process, a
random start per process) are process 0's on every process: every process
analyses the designs the history records, fixed entries and wholly fixed
variables included; the entries each process holds of a distributed design
variable are joined, not replaced."""

import json

import numpy as np
import openmdao
import openmdao.api as om

from harness import RANK, captured, check, everywhere, finish, in_work_dir
from paths import is_stand_in
from problems import declare_model
from tarnwick.base.ego import ego_optimizer

REAL = not is_stand_in(openmdao)
DIFFERS = "ValueError: {} is declared differently on process {} than on process 0 ({}): declare it alike on " \
          "every process."
LISTED = "ValueError: The processes list different design variables, objectives or constraints: {}. Declare " \
         "them alike on every process."


def declared(x=None, y=None, objective=None, constraints=None, names=None):
    """A set-up problem over x (3 entries) and y; f, the linear g (declared with an alias) and h. Each
    argument holds the options that this process declares otherwise; names renames x, y, f or g_hi here
    (None leaves it out)."""
    names = names or {}
    prob = declare_model(
        om.Problem(), inputs={"x": [0.5, 0.5, 0.5], "y": 0.0},
        outputs={"f": 0.0, "f2": 0.0, "g": 0.0, "h": 0.0},
        compute=lambda v: {"f": v["x"] @ v["x"], "f2": v["y"][0], "g": v["x"][0] + v["y"][0],
                           "h": v["x"][1] * v["y"][0]},
        design_vars=[(name, options) for name, options in [
            (names.get("x", "x"), {"lower": -1.0, "upper": 1.0, **(x or {})}),
            (names.get("y", "y"), {"lower": -2.0, "upper": 2.0, **(y or {})})] if name is not None],
        objective=names.get("f", "f"), objective_options=objective,
        constraints=[("g", dict(upper=0.5, linear=True, alias=names.get("g_hi", "g_hi"),
                                **(constraints or {}).get("g", {}))),
                     *([("h", dict(lower=-1.0))] if (constraints or {}).get("h", True) else [])])
    prob.setup()
    return prob


def in_units(units, upper):
    """x in m, declared in the given units."""
    prob = om.Problem()
    prob.model.add_subsystem("c", om.ExecComp("f = x**2", x={"val": 0.5, "units": "m"}), promotes=["*"])
    prob.model.add_design_var("x", lower=0.0, upper=upper, units=units)
    prob.model.add_objective("f")
    prob.setup()
    return prob


def on(ranks, options):
    """options on the given ranks, None elsewhere."""
    return options if RANK in ranks else None


# (case, the problem this process declares, what every process raises, whether it needs the real OpenMDAO)
REFUSED = [
    ("a serial design variable's ref on process 1 only, its bounds alike", lambda: declared(x=on([1], {"ref": 2.0})),
     DIFFERS.format("Design variable 'x'", 1, "'ref' None on process 0, 2 on process 1"), False),
    ("another scaler on process 2", lambda: declared(y={"scaler": 4.0 if RANK == 2 else 2.0}),
     DIFFERS.format("Design variable 'y'", 2, "'scaler' 2 on process 0, 4 on process 2"), False),
    ("a scaler on process 0, a ref on the others", lambda: declared(y={"scaler": 0.25} if RANK == 0 else {"ref": 2.0}),
     DIFFERS.format("Design variable 'y'", 1, "'ref' None on process 0, 2 on process 1; 'scaler' 0.25 on "
                                              "process 0, None on process 1"), False),
    ("the objective's adder on process 1", lambda: declared(objective=on([1], {"adder": 1.0})),
     DIFFERS.format("Objective 'f'", 1, "'adder' None on process 0, 1 on process 1"), False),
    ("an aliased constraint's ref0 on process 2", lambda: declared(constraints={"g": on([2], {"ref0": -1.0}) or {}}),
     DIFFERS.format("Constraint 'g_hi'", 2, "'ref0' None on process 0, -1 on process 2"), False),
    ("the same ref everywhere, another bound on process 1, named as declared",
     lambda: declared(x={"ref": 4.0, "lower": -2.0 if RANK == 1 else -1.0}),
     DIFFERS.format("Design variable 'x'", 1, "'lower' -1 on process 0, -2 on process 1"), False),
    ("other units on process 1", lambda: in_units("cm", 100.0) if RANK == 1 else in_units("m", 1.0),
     DIFFERS.format("Design variable 'x'", 1, "'units' 'm' on process 0, 'cm' on process 1"), True),
    ("a constraint on processes 0 and 2 only", lambda: declared(constraints={"h": RANK != 1}),
     LISTED.format("constraint 'h' is declared on processes 0 and 2, not on process 1"), False),
    ("an aliased constraint named otherwise on process 0", lambda: declared(names=on([0], {"g_hi": "g_max"})),
     LISTED.format("constraint 'g_max' is declared on process 0, not on processes 1 and 2; constraint 'g_hi' "
                   "is declared on processes 1 and 2, not on process 0"), False),
    ("a design variable left out on process 1", lambda: declared(names=on([1], {"y": None})),
     LISTED.format("design variable 'y' is declared on processes 0 and 2, not on process 1"), False),
    ("another objective on process 2", lambda: declared(names=on([2], {"f": "f2"})),
     LISTED.format("objective 'f' is declared on processes 0 and 1, not on process 2; objective 'f2' is "
                   "declared on process 2, not on processes 0 and 1"), False),
]

in_work_dir()
for case, build, expected, needs_real in REFUSED:
    if needs_real and not REAL:
        continue
    prob = build()
    (status, error), printed = captured(lambda: ego_optimizer(prob, n_doe=3))
    refused = everywhere((status, error if status == "error" else None, "analysis" in printed))

    def test():
        assert refused == [("error", expected, False)] * 3, refused

    check(f"{case}: refused alike on every process, naming it", test)


# ---- start values set otherwise on each process

class Recorded(om.ExplicitComponent):
    """f, the linear g = x0 + x2 and the nonlinear h from the serial x and y and, when z is given, the
    linear c = 2 z of the distributed z; every design this process's model computes is kept in `seen`, z
    joined."""

    def __init__(self, z_sizes=None):
        super().__init__()
        self.z_sizes = z_sizes
        self.seen = []

    def setup(self):
        self.add_input("x", val=np.zeros(3))
        self.add_input("y", val=0.0)
        sizes = self.z_sizes
        if sizes is not None:
            self.add_input("z", shape=sizes[self.comm.rank], distributed=True)
        self.add_output("f", val=0.0)
        self.add_output("g", val=0.0)
        self.add_output("h", val=0.0)
        self.declare_partials("g", "x")
        if sizes is not None:
            self.add_output("c", shape=sizes[self.comm.rank], distributed=True)
            self.declare_partials("c", "z")

    def compute(self, inputs, outputs):
        x, y = inputs["x"].copy(), float(inputs["y"][0])
        z = np.zeros(0)
        if self.z_sizes is not None:
            z = np.concatenate(self.comm.allgather(inputs["z"]))
            outputs["c"] = 2.0 * inputs["z"]
        self.seen.append((x.tolist(), y, z.tolist()))
        outputs["f"] = (x - 0.2) @ (x - 0.2) + y ** 2 + z @ z
        outputs["g"] = x[0] + x[2]
        outputs["h"] = x[0] * x[2] - y

    def compute_partials(self, inputs, partials):
        partials["g", "x"] = [[1.0, 0.0, 1.0]]
        if self.z_sizes is not None:
            partials["c", "z"] = 2.0 * np.eye(self.z_sizes[self.comm.rank])


def started(mode, starts, z_sizes=None):
    """The problem set up in mode with the start values this process sets: x[1] is fixed by equal bounds,
    y wholly; the distributed z, when given, held z_sizes[rank] entries a process."""
    prob = om.Problem()
    if z_sizes is not None:
        source = prob.model.add_subsystem("z_source", om.IndepVarComp(), promotes=["*"])
        source.add_output("z", val=np.zeros(z_sizes[RANK]), distributed=True)
        prob.model.add_design_var("z", lower=-1.0, upper=1.0)
        prob.model.add_constraint("c", upper=1.5, linear=True, alias="c_hi")
    model = prob.model.add_subsystem("model", Recorded(z_sizes=z_sizes), promotes=["*"])
    prob.model.add_design_var("x", lower=[-1.0, 0.3, -1.0], upper=[1.0, 0.3, 1.0])
    prob.model.add_design_var("y", lower=0.5, upper=0.5)
    prob.model.add_objective("f")
    prob.model.add_constraint("g", upper=1.0, linear=True, alias="g_hi")
    prob.model.add_constraint("h", upper=0.5)
    prob.setup(mode=mode)
    for name, value in starts.items():
        prob.set_val(name, np.asarray(value, dtype=float))
    return prob, model


def history():
    try:
        with open("ego_history.json", encoding="utf-8") as file:
            return json.load(file)["samples"]
    except OSError:
        return []


def per_rank(rank):
    return {"x": [0.1 * rank, 0.3 + 0.01 * rank, -0.1 * rank], "y": 0.5 + rank}


def random_start(rank):
    return {"x": np.random.default_rng(rank).uniform(-1.0, 1.0, 3), "y": 0.5}


# (case, derivative mode, this process's start values, z's entries a process or None, needs the real OpenMDAO)
STARTS = [
    ("set_val per process", "fwd", per_rank, None, False),
    ("a random start per process", "rev", random_start, None, False),
    # process 1 holds no entry of z; each process sets its own entries, joined as [0.4, -0.2, 0.6]
    ("a distributed design variable held 2, 0 and 1", "auto",
     lambda rank: {**per_rank(rank), "z": [[0.4, -0.2], [], [0.6]][rank]}, [2, 0, 1], True),
    ("a distributed design variable held 1, 2 and 0", "rev",
     lambda rank: {**random_start(rank), "z": [[0.4], [-0.2, 0.6], []][rank]}, [1, 2, 0], True),
]

for case, mode, starts, z_sizes, needs_real in STARTS:
    if needs_real and not REAL:
        continue
    in_work_dir()
    prob, model = started(mode, starts(RANK), z_sizes)
    (status, result), _ = captured(lambda: ego_optimizer(prob, n_doe=3, ego_n_iters=1, seed=1,
                                                         n_multi_start=4).run())
    outcomes = everywhere((status, None if status == "ok" else result))
    seen = everywhere(model.seen)
    records = everywhere(history() if RANK == 0 else None)[0]

    def test():
        assert outcomes == [("ok", None)] * 3, outcomes
        assert records, "no history"
        zero = starts(0)
        z = [0.4, -0.2, 0.6] if z_sizes is not None else []
        # the baseline, then every later analysis, is process 0's start on every process
        assert seen[RANK][0] == (list(np.asarray(zero["x"], float)), zero["y"], z), (seen[RANK][0], zero)
        assert seen[RANK] == seen[0], (RANK, seen[RANK][:3], seen[0][:3])
        assert len(seen[RANK]) >= len(records) + 1  # every record and the final check of the optimum
        baseline = records[0]
        assert baseline["source"] == "baseline", baseline
        assert baseline["design_variables"]["x"] == list(np.asarray(zero["x"], float)), baseline
        assert baseline["design_variables"]["y"] == zero["y"], baseline
        # a fixed entry keeps process 0's value in every analysis of every process
        assert all(x[1] == zero["x"][1] and y == zero["y"] for x, y, _ in seen[RANK]), seen[RANK]

    check(f"{case}, {mode} mode: every process analyses process 0's start and the recorded designs", test)

finish()
