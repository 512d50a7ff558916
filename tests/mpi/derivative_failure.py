"""The total derivatives behind the linear constraints fail inside OpenMDAO on
some ranks (CMake runs one job per case):

    derivative_failure.py 0       compute_partials raises on rank 0 only
    derivative_failure.py 1       an AnalysisError under complex step on rank 1 only
    derivative_failure.py every   both kinds, one after the other, on every rank

On some ranks only, the other ranks wait in the collective calls of the
derivatives, which the failed rank never makes: the failed rank must end the
job (tests/mpi/expect_abort.sh checks how). On every rank, every rank raises
the agreed error and the job goes on."""

import sys

import numpy as np
import openmdao.api as om

from harness import COMM, RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
from tarnwick.base.ego import ego_optimizer

CASE = sys.argv[1]
FAILING = range(COMM.size) if CASE == "every" else [int(CASE)]


class Shape(om.ExplicitComponent):
    """f = |x|^2 + y^2 with exact partials; g = x0 + 2 x1 - y by complex step.
    fail names the kind of failure on the failing ranks while it is set;
    analysing is set while the problem runs the model (the complex step
    calls compute outside of it)."""

    fail = None
    analysing = False

    def setup(self):
        self.add_input("x", val=np.array([0.5, 0.25]))
        self.add_input("y", val=0.1)
        self.add_output("f", val=0.0)
        self.add_output("g", val=0.0)
        self.declare_partials("f", ["x", "y"])
        self.declare_partials("g", ["x", "y"], method="cs")

    def compute(self, inputs, outputs):
        x, y = inputs["x"], inputs["y"][0]
        if self.fail == "complex step" and not self.analysing and RANK in FAILING:
            raise om.AnalysisError(f"derivative failure on rank {RANK}")
        outputs["f"] = x @ x + y * y
        outputs["g"] = x[0] + 2.0 * x[1] - y

    def compute_partials(self, inputs, partials):
        if self.fail == "partials" and RANK in FAILING:
            raise RuntimeError(f"derivative failure on rank {RANK}")
        partials["f", "x"] = 2.0 * inputs["x"]
        partials["f", "y"] = 2.0 * inputs["y"]


class Problem(om.Problem):
    def run_model(self, *args, **options):
        Shape.analysing = True
        try:
            return super().run_model(*args, **options)
        finally:
            Shape.analysing = False


prob = Problem()
prob.model.add_subsystem("shape", Shape(), promotes=["*"])
prob.model.add_design_var("x", lower=-1.0, upper=1.0)
prob.model.add_design_var("y", lower=-2.0, upper=2.0)
prob.model.add_objective("f")
prob.model.add_constraint("g", upper=1.0, linear=True)
prob.setup()

in_work_dir()
opt = ego_optimizer(prob, n_doe=3, ego_n_iters=0)

for kind in ["partials", "complex step"] if CASE == "every" else ["partials" if CASE == "0" else "complex step"]:
    Shape.fail = kind
    result, _ = captured(opt.run)  # the derivatives are requested right after the baseline analysis
    Shape.fail = None
    if CASE != "every":  # the failed rank has ended the job by now; the others never get here
        print(f"rank {RANK} returned from run: {result}", flush=True)
        sys.exit(1)
    outcomes = everywhere(result)

    def test():
        error = outcomes[RANK][1]
        assert_equal(outcomes[RANK][0], "error")
        assert error.startswith("RuntimeError: Unable to initialize linear constraints: "), error
        assert error.endswith("derivative failure on rank 0"), error  # rank 0's text: the lowest rank's
        assert_equal(len(set(outcomes)), 1)

    check(f"{kind} fail on every rank", test)

# After the agreed failures the ranks still work together: a whole run succeeds.
finished = everywhere(captured(opt.run)[0][0])


def test():
    assert_equal(finished, ["ok"] * COMM.size)
    np.testing.assert_allclose(opt.linear_matrix, [[1.0, 2.0, -1.0]], atol=1e-8)


check("a run succeeds afterwards", test)
finish()
