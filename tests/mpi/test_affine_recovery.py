"""Recovery of the linear constraints on 3 ranks: a failed read on any rank,
derivatives that fail on every rank, or a failure in rank 0's assembly makes
every rank raise the same error; a success leaves the same affine model
everywhere. (Derivatives that fail on some ranks only end the job:
derivative_failure.py.)"""

import numpy as np
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir, outcome
from problems import declare_model
from tarnwick.base.ego import ego_optimizer

PREFIX = "RuntimeError: Unable to initialize linear constraints: "


class FaultyProblem(om.Problem):
    """Raises on chosen ranks while armed: errors maps 'totals' (the total
    derivatives, which every process computes) or 'read' (a read of a linear
    response) to {rank: error}; on the ranks in wrong_block, the totals give g
    a row too many. A faulty call makes OpenMDAO's own (collective) call
    first, then fails."""

    errors = {}
    wrong_block = ()

    def _fail(self, call):
        error = self.errors.get(call, {}).get(RANK)
        if error is not None:
            raise error

    def compute_totals(self, *args, **options):
        totals = super().compute_totals(*args, **options)
        self._fail("totals")
        if RANK in self.wrong_block:
            for (of, wrt), block in totals.items():
                if of.rsplit(".", 1)[-1] == "g" and wrt == "x":  # read through its output
                    totals[of, wrt] = np.vstack([block, np.zeros_like(block)])
        return totals

    def get_val(self, name, **options):
        value = super().get_val(name, **options)
        if name in ("g", "e"):
            self._fail("read")
        return value


def compute(v):
    x, y = v["x"], v["y"][0]
    return {"f": x @ x + y * y, "g": x[0] + 2.0 * x[1] - y + 0.5, "e": [x[0] - x[1], x[0] + y]}


prob = declare_model(FaultyProblem(), inputs={"x": [0.5, 0.25], "y": 0.1},
                     outputs={"f": 0.0, "g": 0.0, "e": [0.0, 0.0]}, compute=compute,
                     design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-2.0, upper=2.0))],
                     constraints=[("g", dict(upper=1.0, linear=True)), ("e", dict(equals=[0.0, 0.0], linear=True))])
prob.setup()

in_work_dir()
opt = ego_optimizer(prob, n_doe=3)
x0 = opt._get_active_design_vector()
captured(lambda: opt._evaluate_collective(x0, "baseline"))


def linear_view():
    fields = ("linear_matrix", "linear_offset", "linear_lower", "linear_upper", "equality_matrix",
              "independent_indices", "dependent_indices")
    return {name: None if getattr(opt, name) is None else getattr(opt, name).tolist() for name in fields}


def recover(errors, wrong_block):
    FaultyProblem.errors, FaultyProblem.wrong_block = errors, wrong_block
    try:
        return outcome(lambda: opt._initialize_linear_constraints(x0))
    finally:
        FaultyProblem.errors, FaultyProblem.wrong_block = {}, ()


# (case, errors, ranks whose totals have a wrong block, expected outcome on every rank)
CASES = [
    ("the derivatives fail on every rank, with different texts",
     {"totals": {0: RuntimeError("no seed vector"), 1: RuntimeError("adjoint diverged"), 2: RuntimeError()}},
     (), PREFIX + "no seed vector"),
    ("reads fail on ranks 1 and 2 with different texts",
     {"read": {1: ValueError("probe 1 lost"), 2: KeyError("probe 2 lost")}}, (), PREFIX + "probe 1 lost"),
    ("a failure without text", {"read": {1: ValueError()}}, (), PREFIX + "unknown error"),
    ("the first non-empty text wins", {"read": {1: ValueError(), 2: OSError("disk gone")}}, (),
     PREFIX + "disk gone"),
    ("rank 0's assembly fails", {}, (0,), PREFIX + "cannot reshape array of size 4 into shape (1,2)"),
    ("the other ranks' derivatives are never used", {}, (1, 2), None),
    ("every rank succeeds", {}, (), None),
]

EXPECTED_MATRIX = np.array([[1.0, 2.0, -1.0], [1.0, -1.0, 0.0], [1.0, 0.0, 1.0]])

for case, errors, wrong_block, expected in CASES:
    before = linear_view()
    outcomes = everywhere(recover(errors, wrong_block))
    views = everywhere(linear_view())

    def test():
        assert all(view == views[0] for view in views), views
        if expected is not None:
            assert_equal(outcomes, [("error", expected)] * 3)
            assert_equal(views[RANK], before)
            return
        assert_equal(outcomes, [("ok", None)] * 3)
        view = views[0]
        assert np.allclose(view["linear_matrix"], EXPECTED_MATRIX, atol=1e-8), view
        assert np.allclose(view["linear_offset"], [0.5, 0.0, 0.0], atol=1e-8), view
        assert_equal((view["linear_lower"], view["linear_upper"]), ([-np.inf, 0.0, 0.0], [1.0, 0.0, 0.0]))
        assert np.allclose(view["equality_matrix"], EXPECTED_MATRIX[1:], atol=1e-8), view
        assert_equal(len(view["independent_indices"]) + len(view["dependent_indices"]), 3)

    check(case, test)

finish()
