"""Reading the problem at construction on 3 ranks when a get_val fails on
some ranks only (as a distributed or parallel model can): no rank waits, and
every rank raises the same error."""

import openmdao.api as om

from harness import RANK, assert_equal, check, everywhere, finish, in_work_dir, outcome
from problems import declare_model
from tarnwick.base.ego import ego_optimizer


class ReadFaultProblem(om.Problem):
    """get_val of a name fails on chosen ranks, after OpenMDAO's own (collective)
    read: FAULTS maps (name, n) to {rank: error} for the n-th read of name."""

    faults = {}

    def setup(self, *args, **kwargs):
        self.reads = {}
        return super().setup(*args, **kwargs)

    def get_val(self, name, *args, **kwargs):
        value = super().get_val(name, *args, **kwargs)
        self.reads[name] = self.reads.get(name, 0) + 1
        error = self.faults.get((name, self.reads[name]), {}).get(RANK)
        if error is not None:
            raise error
        return value


def compute(v):
    x = v["x"]
    return {"f": x @ x, "g": x[0] + x[1], "h": [x[0] * x[1], x[0] - x[1]]}


prob = declare_model(ReadFaultProblem(), inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0, "g": 0.0, "h": [0.0, 0.0]},
                     compute=compute, design_vars=[("x", dict(lower=-1.0, upper=1.0))],
                     constraints=[("g", dict(upper=1.0, linear=True)), ("h", dict(upper=1.0))])
prob.setup()
in_work_dir()

# (case, faults, what every rank raises)
CASES = [
    ("the design variable on rank 1 only", {("x", 1): {1: ValueError("probe offline")}},
     "ValueError: probe offline"),
    ("a constraint on rank 2 only", {("g", 1): {2: RuntimeError("partition lost")}},
     "RuntimeError: partition lost"),
    ("a constraint on ranks 0 and 2, different kinds",
     {("h", 1): {0: ValueError("h stale"), 2: RuntimeError("h gone")}}, "ValueError: h stale"),
    ("the second read of the nonlinear constraint on rank 0 only", {("h", 2): {0: ValueError("h moved")}},
     "ValueError: h moved"),
    ("no read fails", {}, None),
]

for case, faults, expected in CASES:
    ReadFaultProblem.faults = faults
    prob.reads = {}
    result = outcome(lambda: ego_optimizer(prob, n_doe=3))
    ReadFaultProblem.faults = {}
    results = everywhere(result[1] if result[0] == "error" else None)
    reads = everywhere(prob.reads)

    def test():
        assert_equal(results, [expected] * 3)
        assert all(r == reads[0] for r in reads), reads

    check(case, test)

finish()
