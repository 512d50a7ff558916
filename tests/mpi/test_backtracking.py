"""Backtracking after a failed infill on 3 ranks: every rank runs the same
attempts toward the closest successful, linearly feasible sample and returns
the same design; rank 0 alone records, prints and holds the evaluation; an
error in rank 0's own work reaches every rank instead of leaving them waiting."""

import os

import numpy as np
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
from problems import ANALYSIS_ERROR_PREFIX, make_problem
from tarnwick.base.ego import ego_optimizer

LABEL = "EGO iteration 4/9"
FAILURE_TEXT = ANALYSIS_ERROR_PREFIX + "mesh tangled on rank 2"


def never(x):
    return False


def always(x):
    return True


failing = never  # whether this rank's analysis of x fails


def compute(v):
    x = v["x"]
    if failing(x):
        raise om.AnalysisError(f"mesh tangled on rank {RANK}")
    return {"f": x @ x, "g": x[0] + x[1]}


def make():
    # Initial design (0.9, 0.9) violates the linear constraint.
    return make_problem(inputs={"x": [0.9, 0.9]}, outputs={"f": 0.0, "g": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("g", dict(upper=1.5, linear=True))])


def evaluate(opt, x, label):
    """Collective analysis; the evaluation on rank 0."""
    (_, evaluation), _ = captured(lambda: opt._evaluate_collective(np.array(x), label))
    return evaluation


def backtrack(opt, x_infill, fails):
    """Every rank's (status, design, has an evaluation), and this rank's console text."""
    global failing
    failing = fails
    try:
        (status, value), printed = captured(
            lambda: opt._evaluate_infill_with_backtracking(np.array(x_infill), LABEL))
    finally:
        failing = never
    if status == "ok":
        value = (value[0].tolist(), value[1] is not None)
    return everywhere((status, value)), printed


def story(printed):
    """The backtracking messages among rank 0's console lines."""
    messages = [line.removeprefix("EGO:INFO ") for line in printed.splitlines()]
    return [m for m in messages if m.startswith(("Infill CFD", "Backtracking", "All 5"))]


def headers(printed):
    return [line.removeprefix("EGO:INFO ").split(": analysis ")[0]
            for line in printed.splitlines() if ": analysis " in line]


def attempt(anchor, x_infill, number):
    anchor, x_infill = np.array(anchor), np.array(x_infill)
    return (anchor + 0.5 ** number * (x_infill - anchor)).tolist()


START = "Infill CFD failed; starting up to 5 halfway backtracking attempts toward the closest successful sample."
ALL_FAILED = "All 5 infill backtracking attempts failed; no sample was added to surrogate training."
LAMBDAS = ["0.5", "0.25", "0.125", "0.0625", "0.03125"]

in_work_dir()
prob = make()
opt = ego_optimizer(prob, n_doe=3, ego_n_iters=9)
B = [0.9, 0.9]
baseline = evaluate(opt, B, "baseline")
opt._initialize_linear_constraints(np.array(B))
if RANK == 0:
    opt._record_evaluation(np.array(B), baseline, "baseline")

# Only the linearly infeasible baseline so far: no anchor.
P0 = [0.95, 0.8]
results, printed = backtrack(opt, P0, always)


def no_anchor():
    assert_equal(results, [("ok", (P0, False))] * 3)
    if RANK == 0:
        assert_equal(story(printed), ["Infill CFD failed; backtracking skipped because no successful linearly "
                                      "feasible sample is available."])
        assert_equal(headers(printed), [LABEL])
        assert_equal(opt.failed_x_data[-1].tolist(), P0)
    else:
        assert_equal(printed, "")


check("without a linearly feasible sample the recovery ends at once", no_anchor)

A, C = [0.1, 0.1], [0.5, 0.2]
for x in (A, C):
    evaluation = evaluate(opt, x, "DOE candidate")
    if RANK == 0:
        opt._record_evaluation(np.array(x), evaluation, "doe")

# C is the closest linearly feasible sample to every infill below; B is
# closer to most of them but violates the linear constraint.
P1, P2, P3, P4, P5 = [0.96, 0.8], [0.97, 0.9], [0.2, 0.9], [0.98, 0.3], [0.99, 0.6]


def skip(n):
    return f"Backtracking attempt {n}/5 skipped: lambda={LAMBDAS[n - 1]} was already evaluated."


def tried(n, verdict):
    return [f"Backtracking attempt {n}/5: lambda={LAMBDAS[n - 1]}.", f"Backtracking attempt {n}/5 {verdict}."]


# (case, infill, rank-local failure, attempts known beforehand, returned design, whether analysed,
#  rank 0's story, rank 0's analysis labels)
CASES = [
    ("an infill that succeeds needs no backtracking", [0.3, 0.6], never, (), [0.3, 0.6], True, [], [LABEL]),
    ("attempt 1 succeeds halfway toward the closest feasible sample", P1, lambda x: x[0] > 0.9, (),
     attempt(C, P1, 1), True, [START, *tried(1, "succeeded")], [LABEL, LABEL + " backtracking 1/5"]),
    ("a failure on rank 2 only fails the attempt everywhere", P2, lambda x: RANK == 2 and x[0] > 0.7, (),
     attempt(C, P2, 2), True, [START, *tried(1, "failed"), *tried(2, "succeeded")],
     [LABEL, LABEL + " backtracking 1/5", LABEL + " backtracking 2/5"]),
    ("all five attempts fail", P3, always, (), P3, False,
     [START, *[line for n in range(1, 6) for line in tried(n, "failed")], ALL_FAILED],
     [LABEL] + [f"{LABEL} backtracking {n}/5" for n in range(1, 6)]),
    ("known attempt designs are skipped", P4, lambda x: x[0] > 0.9, (1, 2), attempt(C, P4, 3), True,
     [START, skip(1), skip(2), *tried(3, "succeeded")], [LABEL, LABEL + " backtracking 3/5"]),
    ("every attempt known", P5, lambda x: x[0] > 0.9, (1, 2, 3, 4, 5), P5, False,
     [START, *[skip(n) for n in range(1, 6)], ALL_FAILED], [LABEL]),
]

for case, x_infill, fails, known, design, analysed, expected_story, expected_headers in CASES:
    if RANK == 0:
        for n in known:
            opt._record_failed_design(np.array(attempt(C, x_infill, n)), "infill")
        failed_before, records_before = len(opt.failed_x_data), len(opt.history_records)
    results, printed = backtrack(opt, x_infill, fails)

    def test():
        assert all(status == "ok" and returned == results[0][1][0] for status, (returned, _) in results), results
        assert np.allclose(results[0][1][0], design, rtol=0, atol=1e-15), results
        assert_equal([has_evaluation for _, (_, has_evaluation) in results], [analysed, False, False])
        if RANK != 0:
            assert_equal(printed, "")
            return
        assert_equal(story(printed), expected_story)
        assert_equal(headers(printed), expected_headers)
        # Rank 0 remembers the failed infill and every failed attempt, in order.
        failed = [x_infill] if expected_story else []
        failed += [attempt(C, x_infill, n) for n in range(1, 6) if f"Backtracking attempt {n}/5 failed." in
                   expected_story]
        remembered = np.reshape(opt.failed_x_data[failed_before:], (-1, 2))
        assert remembered.shape == (len(failed), 2) and np.allclose(remembered, np.reshape(failed, (-1, 2))), remembered
        new_records = opt.history_records[records_before:]
        assert_equal([r["status"] for r in new_records], ["failed"] * len(failed))
        if "rank 2" in case:
            assert "EGO:INFO   analysis failed: " + FAILURE_TEXT + "\n" in printed, printed

    check(case, test)

# Rank 0 cannot write its history file: recording the failed infill raises on
# rank 0, and every rank raises the same error at the next broadcast.
in_work_dir()
if RANK == 0:
    os.mkdir("ego_history.json")
(_, unwritable), _ = captured(lambda: ego_optimizer(make(), n_doe=3, ego_n_iters=9))
ledgers = everywhere(unwritable.history_records)
results, printed = backtrack(unwritable, P0, always)


def history_write_error_reaches_every_rank():
    assert_equal(ledgers, [[], [], []])
    assert all(result == results[0] for result in results), results
    status, text = results[0]
    # the OSError subclass of the failure, as the write raised it on rank 0
    assert status == "error" and text.startswith("IsADirectoryError: [Errno 21] ") and "ego_history.json" in text, \
        results
    assert_equal(story(printed), [])


check("rank 0's failed history write raises the same OSError on every rank", history_write_error_reaches_every_rank)

finish()
