"""Collective evaluation on 3 ranks: a failed run or an unreadable or
non-finite response on any one rank makes every rank return None, rank 0
prints the agreed reason, and a valid analysis reaches rank 0 only."""

import numpy as np
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
from problems import ANALYSIS_ERROR_PREFIX as WRAPPED, declare_model
from tarnwick.base.ego import ego_optimizer

RULE = "EGO:INFO " + "-" * 72

RUN_FAULTS = {}  # rank -> error that compute raises, or outputs that it overrides
READ_FAULTS = {}  # rank -> error that reading h raises


def compute(v):
    x = v["x"]
    fault = RUN_FAULTS.get(RANK)
    if isinstance(fault, Exception):
        raise fault
    return {"f": x @ x, "h": [x[0] * x[1], x[0] - x[1]], **(fault or {})}


class ReadFaultProblem(om.Problem):
    """Reading h fails on the ranks in READ_FAULTS, after OpenMDAO's own (collective) read."""

    def get_val(self, name, **options):
        value = super().get_val(name, **options)
        if name == "h" and RANK in READ_FAULTS:
            raise READ_FAULTS[RANK]
        return value


prob = declare_model(ReadFaultProblem(), inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0, "h": [0.0, 0.0]},
                     compute=compute, design_vars=[("x", dict(lower=-1.0, upper=1.0))],
                     constraints=[("h", dict(upper=1.0))])
prob.setup()

in_work_dir()
opt = ego_optimizer(prob, n_doe=3)
X = np.array([0.5, 0.25])

# (case, faults of the run, faults of the reading, the verdict line rank 0 prints)
CASES = [
    ("an analysis error on rank 2 only", {2: om.AnalysisError("mesh folded")}, {},
     "  analysis failed: " + WRAPPED + "mesh folded"),
    ("an analysis error on rank 0 only", {0: om.AnalysisError("solver diverged")}, {},
     "  analysis failed: " + WRAPPED + "solver diverged"),
    ("ranks 1 and 2 fail with different texts",
     {1: om.AnalysisError("rank one"), 2: FloatingPointError("rank two")}, {},
     "  analysis failed: " + WRAPPED + "rank one"),
    ("a floating-point error without text: OpenMDAO's prefix is its text", {1: FloatingPointError()}, {},
     "  analysis failed: " + WRAPPED),
    ("a NaN objective on rank 1 only", {1: {"f": np.nan}}, {},
     "  analysis rejected: objective or constraint value is not finite"),
    ("an infinite constraint entry on rank 2 only", {2: {"h": [0.0, np.inf]}}, {},
     "  analysis rejected: objective or constraint value is not finite"),
    ("a read error beats a non-finite value", {1: {"f": np.inf}}, {2: ValueError("probe offline")},
     "  analysis rejected: probe offline"),
]

for number, (case, run_faults, read_faults, verdict) in enumerate(CASES, start=1):
    RUN_FAULTS.update(run_faults)
    READ_FAULTS.update(read_faults)
    result, printed = captured(lambda number=number: opt._evaluate_collective(X, f"DOE candidate {number}/9"))
    RUN_FAULTS.clear()
    READ_FAULTS.clear()
    results = everywhere(result)

    def test():
        assert_equal(results, [("ok", None)] * 3)
        expected = [RULE, f"EGO:INFO DOE candidate {number}/9: analysis {number}",
                    "EGO:INFO   design = [0.5  0.25]", "EGO:INFO " + verdict]
        assert_equal(printed.splitlines(), expected if RANK == 0 else [])
        assert_equal(opt.evaluation_count, number if RANK == 0 else 0)

    check(case, test)

result, printed = captured(lambda: opt._evaluate_collective(X, "final verification"))


def valid_analysis_reaches_rank0_only():
    h_text = np.array2string(np.array([0.125, 0.25]), precision=12)
    if RANK != 0:
        assert_equal((result, printed), (("ok", None), ""))
        return
    status, (objective, values) = result
    assert_equal((status, objective, list(values)), ("ok", 0.3125, ["h"]))
    assert_equal(values["h"].tolist(), [0.125, 0.25])
    assert_equal(printed.splitlines(), [
        RULE, f"EGO:INFO final verification: analysis {len(CASES) + 1}", "EGO:INFO   design = [0.5  0.25]",
        "EGO:INFO   objective f = 0.3125", "EGO:INFO   constraint h = " + h_text, "EGO:INFO   feasible = True"])


check("a valid analysis returns the evaluation on rank 0 only", valid_analysis_reaches_rank0_only)

finish()
