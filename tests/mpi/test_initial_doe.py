"""The initial DOE on 3 ranks: a generated DOE (with a failing analysis among its candidates), the reuse of a
saved DOE, a saved DOE outside the current box, a sampling failure on rank 0 and a candidate rank 0 cannot
record; every rank ends each path at the same point, with the same outcome."""

import os

import numpy as np
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
from problems import make_problem
from tarnwick.base.ego import ego_optimizer

N_DOE = 4
BASELINE = [0.25, 0.25]
analyses = 0     # this rank's analyses so far
fail_at = None   # on rank 2, the analysis number that raises


def compute(v):
    global analyses
    analyses += 1
    if RANK == 2 and analyses == fail_at:
        raise om.AnalysisError("solver diverged")
    x = v["x"]
    return {"f": x[0] + x[1], "g": x[0] + x[1], "h": x[0] - x[1]}


def make(upper=1.0, g_options=None):
    return make_problem(inputs={"x": BASELINE}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=upper))],
                        constraints=[("g", dict(linear=True, **(g_options or dict(upper=1.5)))),
                                     ("h", dict(upper=0.5))])


def start(prob):
    """A new optimizer after the baseline analysis, its record and the affine model, as the driver leaves it."""
    global analyses
    analyses = 0
    opt = ego_optimizer(prob, n_doe=N_DOE, seed=7)
    (_, evaluation), _ = captured(lambda: opt._evaluate_collective(np.array(BASELINE), "baseline"))
    opt._initialize_linear_constraints(np.array(BASELINE))
    if RANK == 0:
        opt._record_evaluation(np.array(BASELINE), evaluation, "baseline")
    return opt


def build(opt):
    """Every rank's outcome, this rank's console messages and its analyses during the DOE."""
    before = analyses
    outcome, printed = captured(opt._build_initial_doe)
    messages = [line.removeprefix("EGO:INFO ") for line in printed.splitlines()]
    return everywhere(outcome), messages, analyses - before


NO_SAVED_DOE = "No DOE history JSON was found."  # judged on the folder as it was before the baseline record


def history_bytes():
    with open("ego_history.json", "rb") as handle:
        return handle.read()


def summary(valid):
    return f"Initial DOE evaluations complete: {valid}/{N_DOE} valid; {N_DOE - valid} failed point(s) discarded."


def no_trace_on_other_ranks(opt, messages):
    assert_equal(messages, [])
    assert opt.doe_x is None and opt.conditional_lhs_reference_points is None
    assert_equal(opt.x_data, [])


# 1. Generation; the second candidate's analysis fails on rank 2.
in_work_dir()
opt = start(make())
fail_at = analyses + 2
outcomes, messages, count = build(opt)
fail_at = None


def generated():
    assert_equal(outcomes, [("ok", None)] * 3)
    assert_equal(count, N_DOE)
    if RANK != 0:
        return no_trace_on_other_ranks(opt, messages)
    assert_equal(messages[0], NO_SAVED_DOE)
    assert_equal(messages[3], f"Created {N_DOE} conditionally transformed, linearly feasible DOE designs "
                              "without rejection filtering.")
    labels = [m.split(": analysis")[0] for m in messages if ": analysis " in m]
    assert_equal(labels, [f"DOE candidate {k}/{N_DOE}" for k in range(1, N_DOE + 1)])
    assert_equal(messages[-1], summary(N_DOE - 1))
    assert opt.doe_x.shape == (N_DOE, 2)
    assert_equal(np.array(opt.x_data).tolist(), [BASELINE] + opt.doe_x[[0, 2, 3]].tolist())
    assert_equal(np.array(opt.failed_x_data).tolist(), [opt.doe_x[1].tolist()])
    assert_equal([(r["source"], r["status"]) for r in opt.history_records],
                 [("baseline", "success"), ("doe", "success"), ("doe", "failed"), ("doe", "success"),
                  ("doe", "success")])
    assert opt.conditional_lhs_reference_points.shape == (100, 2)


check("a generated DOE is analysed by every rank and recorded by rank 0", generated)

# 2. A complete generated DOE, then a restart in the same directory that reuses it.
in_work_dir()
first = start(make())
everywhere(build(first)[0])
saved_designs = first.doe_x
restarted = start(make())
before = history_bytes() if RANK == 0 else None
outcomes, messages, count = build(restarted)
after = history_bytes() if RANK == 0 else None


def reused():
    assert_equal(outcomes, [("ok", None)] * 3)
    assert_equal(count, 0)
    if RANK != 0:
        return no_trace_on_other_ranks(restarted, messages)
    assert_equal(messages, [f"Loaded {N_DOE} saved DOE samples from {os.path.realpath('ego_history.json')}.",
                            "Reused saved DOE samples without regenerating or re-evaluating the initial LHS."])
    assert_equal(restarted.doe_x.tolist(), saved_designs.tolist())
    assert_equal(np.array(restarted.x_data).tolist(), [BASELINE] + saved_designs.tolist())
    assert_equal(restarted.evaluation_count, 1)
    assert after == before, "the replay rewrites nothing"
    assert restarted.conditional_lhs_reference_points is None


check("a saved DOE is reused without analyses", reused)

# 3. The same saved DOE with a narrower box: generated anew.
narrowed = start(make(upper=0.5))
outcomes, messages, count = build(narrowed)


def outside():
    assert_equal(outcomes, [("ok", None)] * 3)
    assert_equal(count, N_DOE)
    if RANK == 0:
        assert_equal(messages[1], "Saved DOE designs lie outside the current design bounds.")
        assert_equal(messages[-1], summary(N_DOE))
        assert narrowed.doe_x.max() <= 0.5


check("a saved DOE outside the current box is not reused", outside)

# 4. Linear constraints no design satisfies: rank 0's sampler fails; every rank raises before any analysis.
in_work_dir()
opt = start(make(g_options=dict(lower=3.0)))
outcomes, messages, count = build(opt)


def sampling_failed():
    text = ("RuntimeError: Unable to generate constrained DOE: Conditional LHS interval LP failed for sample 1, "
            "coordinate 0: minimum='primal infeasible', maximum='primal infeasible'.")
    assert_equal(outcomes, [("error", text)] * 3)
    assert_equal(count, 0)
    if RANK == 0:
        assert_equal(messages, [NO_SAVED_DOE])
        assert opt.doe_x is None


check("a sampling failure on rank 0 raises on every rank", sampling_failed)

# 5. Rank 0 cannot record the first candidate (the history path became a directory).
in_work_dir()
opt = start(make())
if RANK == 0:
    os.remove("ego_history.json")
    os.mkdir("ego_history.json")
outcomes, messages, count = build(opt)


def recording_failed():
    kinds = {outcome[0] for outcome in outcomes}
    assert_equal(kinds, {"error"})
    assert_equal(len({outcome[1] for outcome in outcomes}), 1)
    assert_equal(count, 1)


check("a candidate rank 0 cannot record stops every rank before the next analysis", recording_failed)

finish()
