"""run on 3 ranks, end to end, on a small constrained problem with driver
scaling everywhere (ref/ref0 on a vector design variable, scaler and adder on
a scalar one and on the objective, scalers on both constraints) and a linear
constraint: the known optimum, the low-EI stop, infill failures recovered by
backtracking, a restart that reuses the DOE, no iterations at all, and the
errors that every rank raises alike."""

import json

import numpy as np
import openmdao.api as om

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir, outcome
from problems import declare_model, make_problem, sum_equality_problem
from tarnwick.base.ego import ego_optimizer

# min (x0 - 1)^2 + (x1 - 2)^2 + (y - 0.5)^2  s.t.  x0 + x1 <= 2 (linear),  x1 - x0^2 <= 1;
# both constraints are active at the optimum.
X_STAR = np.array([(5 ** 0.5 - 1) / 2, (5 - 5 ** 0.5) / 2, 0.5])
F_STAR = (X_STAR[0] - 1) ** 2 + (X_STAR[1] - 2) ** 2

fails = None  # fails(x, y) on this rank raises AnalysisError


def compute(v):
    x, y = v["x"], v["y"][0]
    if fails is not None and fails(x, y):
        raise om.AnalysisError(f"mesh tangled on rank {RANK}")
    return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2 + (y - 0.5) ** 2, "g": x[0] + x[1], "h": x[1] - x[0] ** 2}


def make(h_upper=1.0, g_bounds=None):
    return make_problem(
        inputs={"x": [0.0, 0.0], "y": 1.5}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=-1.0, upper=3.0, ref=3.0, ref0=-1.0)),
                     ("y", dict(lower=0.0, upper=2.0, scaler=2.0, adder=-0.5))],
        constraints=[("g", dict(**(g_bounds or dict(upper=2.0)), linear=True, scaler=3.0)),
                     ("h", dict(upper=h_upper, ref=2.0))],
        objective_options=dict(scaler=10.0, adder=1.0))


def run(opt):
    """Every rank's outcome, ((x_opt bytes, objective bits) or the error), and this rank's console text."""
    (status, value), printed = captured(opt.run)
    if status == "ok":
        value = (value[0].tobytes().hex(), float(value[1]).hex())
    return everywhere((status, value)), printed


def messages(printed):
    return [line.removeprefix("EGO:INFO ") for line in printed.splitlines()]


def has(printed, start):
    return any(m.startswith(start) for m in messages(printed))


def history():
    with open("ego_history.json", encoding="utf-8") as file:
        return json.load(file)["samples"]


# ---- the known optimum, reached and stopped by the low-EI rule
work_dir = in_work_dir()
opt = ego_optimizer(make(), n_doe=8, ego_n_iters=20, seed=0, n_multi_start=10)
outcomes, printed = run(opt)


def same_result_everywhere():
    assert outcomes[0][0] == "ok", outcomes[0]
    assert_equal(outcomes, [outcomes[0]] * 3)
    if RANK != 0:
        assert_equal(printed, "")


def known_optimum():
    x_opt = np.frombuffer(bytes.fromhex(outcomes[0][1][0]))
    objective_opt = float.fromhex(outcomes[0][1][1])
    assert np.allclose(x_opt, X_STAR, atol=2e-2), x_opt
    assert abs(objective_opt - F_STAR) < 2e-3, objective_opt
    if RANK == 0:
        # the earliest actually feasible sample of least objective; its verification gives objective_opt
        feasible = np.flatnonzero(opt.feasible_data)
        best = feasible[np.argmin(np.array(opt.objective_data)[feasible])]
        assert_equal(x_opt.tolist(), opt.x_data[best].tolist())
        assert_equal(objective_opt, opt.objective_data[best])
        lines = messages(printed)
        assert lines[-1].startswith("Final verification complete: total verification time=")
        assert f"Objective f = {objective_opt:.12g}" in lines
        assert "Outer EGO controls: ego_n_iters=20, ego_tol=0.001, low-EI confirmation=3 consecutive iterations " \
               "with up to 2*n_multi_start cumulative starts" in lines


def low_ei_stop():
    if RANK != 0:
        return
    lines = messages(printed)
    converged = [m for m in lines if m.startswith("EGO converged after 3 consecutive confirmed low-EI iterations")]
    assert len(converged) == 1 and converged[0].endswith(" s."), converged
    assert [m for m in lines if m.startswith("Confirmed low-EI iteration")][-3:] == [
        "Confirmed low-EI iteration 1/3.", "Confirmed low-EI iteration 2/3.", "Confirmed low-EI iteration 3/3."]
    completed = [m for m in lines if m.endswith(" s") and " complete: total iteration time=" in m]
    infills = len(opt.x_data) - 1 - 8
    assert_equal(len(completed), infills)  # the terminal iteration analyses nothing and has no completion line
    assert infills < 20
    assert_equal(opt.consecutive_low_ei_iterations, 3)
    assert_equal([r["source"] for r in history()], ["baseline"] + ["doe"] * 8 + ["infill"] * infills)


check("every rank returns the same bits", same_result_everywhere)
check("the known optimum of a scaled constrained problem", known_optimum)
check("three confirmed low-EI iterations stop the run before an analysis", low_ei_stop)

# ---- a restart in the same directory reuses the saved DOE; no iterations
samples_before = len(history()) if RANK == 0 else None
opt = ego_optimizer(make(), n_doe=8, ego_n_iters=0, seed=0, n_multi_start=10)
outcomes, printed = run(opt)


def restart_without_iterations():
    assert outcomes[0][0] == "ok", outcomes[0]
    assert_equal(outcomes, [outcomes[0]] * 3)
    if RANK != 0:
        return
    assert has(printed, "Reused saved DOE samples without regenerating or re-evaluating the initial LHS.")
    assert_equal(opt.evaluation_count, 2)  # the baseline and the verification only
    assert_equal(len(opt.x_data), 1 + 8)
    assert not has(printed, "Generating 10 conditional-transform")
    assert not any(" complete: total iteration time=" in m for m in messages(printed))
    assert_equal(len(history()), samples_before + 1)  # the new baseline; the verification is not recorded


check("a restart reuses the saved DOE and ego_n_iters 0 runs no iteration", restart_without_iterations)

# ---- infill failures near the optimum, on rank 2 only, recovered by backtracking
in_work_dir()
fails = (lambda x, y: x[0] > 0.55 and x[1] > 1.2) if RANK == 2 else None
opt = ego_optimizer(make(), n_doe=8, ego_n_iters=20, seed=0, n_multi_start=10)
outcomes, printed = run(opt)
fails = None


def backtracking_recovers():
    assert outcomes[0][0] == "ok", outcomes[0]
    assert_equal(outcomes, [outcomes[0]] * 3)
    if RANK != 0:
        return
    assert has(printed, "Infill CFD failed; starting up to 5 halfway backtracking attempts")
    assert any(m.startswith("Backtracking attempt") and m.endswith("succeeded.") for m in messages(printed))
    records = history()
    failed = [i for i, r in enumerate(records) if r["status"] == "failed"]
    failed_infills = [i for i in failed if records[i]["source"] == "infill"]
    assert failed_infills, [r["source"] for r in records]
    # after each run of failures comes the design actually analysed, recorded as an infill
    assert all(records[i + 1]["source"] == "infill" for i in failed_infills if i + 1 < len(records))
    assert len(opt.failed_x_data) == len(failed)
    x_opt = np.frombuffer(bytes.fromhex(outcomes[0][1][0]))
    assert not (x_opt[0] > 0.55 and x_opt[1] > 1.2)


check("failed infills are recovered by backtracking on every rank", backtracking_recovers)

# ---- errors raised alike on every rank
ERRORS = [
    ("the baseline fails on rank 1", dict(), 20, (lambda x, y: RANK == 1 and y == 1.5),
     "RuntimeError: The baseline analysis failed."),
    ("no feasible sample", dict(h_upper=-100.0), 0, None, "RuntimeError: No feasible successful design was found."),
    ("the retry ladder is exhausted", dict(h_upper=-100.0), 1, None,
     "RuntimeError: Unable to select EGO infill: No acceptable predicted-feasible infill was found after trying up "
     "to 16*n_multi_start=32 starts."),
]
for name, problem_options, iterations, failing, expected in ERRORS:
    in_work_dir()
    fails = failing
    opt = ego_optimizer(make(**problem_options), n_doe=8, ego_n_iters=iterations, seed=0, n_multi_start=2)
    outcomes, _ = run(opt)
    fails = None
    check(name, lambda: assert_equal(outcomes, [("error", expected)] * 3))

# ---- one free coordinate: once a known design sits on a centre of a level's cells, that level's starts lie at
# random positions within its cells, and the run spends its budget
in_work_dir()
opt = ego_optimizer(sum_equality_problem(1.0), n_doe=10, ego_n_iters=20, seed=0, ego_tol=0.0)
outcomes, printed = run(opt)


def one_free_coordinate_spends_its_budget():
    assert outcomes[0][0] == "ok", outcomes[0]
    assert_equal(outcomes, [outcomes[0]] * 3)
    assert np.allclose(np.frombuffer(bytes.fromhex(outcomes[0][1][0])), [0.2, 0.8], atol=1e-4)
    if RANK == 0:
        notices = [m for m in messages(printed) if "drawing them at random positions within their cells." in m]
        assert len(notices) == 1, notices
        assert len(history()) == 1 + 10 + 20


check("one free coordinate spends its budget alike on every rank", one_free_coordinate_spends_its_budget)

# ---- one free coordinate from a baseline on a centre of the reference cloud's 100 cells, which the centred
# cloud is for every seed: the cloud lies at random positions within them, and the run goes on alike everywhere
in_work_dir()
prob = sum_equality_problem(1.0)
prob.set_val("x", [0.125, 0.875])
opt = ego_optimizer(prob, n_doe=5, ego_n_iters=3, seed=0, ego_tol=0.0)
outcomes, printed = run(opt)


def a_start_on_a_cell_centre_runs():
    assert outcomes[0][0] == "ok", outcomes[0]
    assert_equal(outcomes, [outcomes[0]] * 3)
    if RANK == 0:
        notices = [m for m in messages(printed) if m.startswith("Unable to draw the reference cloud free of known")]
        assert len(notices) == 1, notices
        assert [r["source"] for r in history()] == ["baseline"] + ["doe"] * 5 + ["infill"] * 3


check("a start on a centre of the reference cloud's cells runs alike on every rank", a_start_on_a_cell_centre_runs)

# x0 + x1 = 2 leaves (1, 1) alone in the unit square: no DOE can be drawn.
in_work_dir()
opt = ego_optimizer(sum_equality_problem(2.0), n_doe=10, ego_n_iters=20, seed=0)
outcomes, _ = run(opt)
check("a single feasible design is named in the DOE error on every rank", lambda: assert_equal(outcomes, [(
    "error", "RuntimeError: Unable to generate constrained DOE: Unable to create a unique conditional LHS after 10 "
             "complete-design attempts. The linear constraints leave a single feasible design within the "
             "design-variable bounds.")] * 3))

# x0 + x1 reaches 6 at most in the box: refused once the affine model exists,
# with the baseline recorded and no DOE design analysed.
in_work_dir()
opt = ego_optimizer(make(g_bounds=dict(equals=7.0)), n_doe=8, ego_n_iters=1, seed=0, n_multi_start=2)
outcomes, _ = run(opt)
recorded = everywhere([r["source"] for r in history()] if RANK == 0 else None)[0]


def no_design_meets_the_linear_constraints():
    assert_equal(outcomes, [("error", "ValueError: No design within the design-variable bounds satisfies every "
                                      "linear constraint (feasibility LP: primal infeasible).")] * 3)
    assert_equal(recorded, ["baseline"])


check("linear constraints that no design meets are refused alike on every rank",
      no_design_meets_the_linear_constraints)

# The linear constraints' derivatives fail on every rank after a successful baseline: the analysis is recorded,
# its linear row judged by its analysed value (g = 0 > -1 at the baseline), before every rank raises the error.
class NoDerivatives(om.Problem):
    def compute_totals(self, *args, **options):
        super().compute_totals(*args, **options)
        raise ValueError("the adjoint diverged")


in_work_dir()
prob = declare_model(NoDerivatives(), inputs={"x": [0.0, 0.0], "y": 1.5}, outputs={"f": 0.0, "g": 0.0, "h": 0.0},
                     compute=compute, design_vars=[("x", dict(lower=-1.0, upper=3.0)), ("y", dict(lower=0.0, upper=2.0))],
                     constraints=[("g", dict(upper=-1.0, linear=True)), ("h", dict(upper=1.0))])
prob.setup()
outcomes, printed = run(ego_optimizer(prob, n_doe=8, ego_n_iters=1, seed=0, n_multi_start=2))
recorded = everywhere(outcome(lambda: [(r["source"], r["status"], r["feasible"]) for r in history()])
                      if RANK == 0 else None)[0]


def a_baseline_whose_derivatives_fail_is_recorded():
    assert_equal(outcomes, [("error", "RuntimeError: Unable to initialize linear constraints: the adjoint diverged")] * 3)
    assert_equal(recorded, ("ok", [("baseline", "success", False)]))
    if RANK == 0:
        assert has(printed, "  feasible = False"), printed


check("a baseline whose linear constraints' derivatives fail is recorded before the error on every rank",
      a_baseline_whose_derivatives_fail_is_recorded)

finish()
