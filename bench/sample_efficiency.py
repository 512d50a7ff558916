#!/usr/bin/python3
"""Sample efficiency of run on constrained problems with known optima.

For each problem and seed 0..9, one whole run on one process; counted are the analyses (the history file's
records: baseline, DOE, infills, failed ones included; not the final verification) until the best actually
feasible objective is within 1e-3 relative of f*. Printed: per problem the counts, their median (over the
seeds that got there) and how many seeds got there; besides, how many seeds reach f <= f* + 1e-3 |f*| (one-sided),
which counts runs that end below f*: actual feasibility lets constraints exceed their bounds by up to cstr_tol.

  G24         f = -x1 - x2, two quartic constraints, x in [0,3] x [0,4]; f* = -5.50801 (n_doe 10; goal: median <= 16)
  Branin      Branin's function with a nonlinear disc constraint; f* computed here by SciPy from many starts
  LinearPair  a quadratic in 3-D under a linear equality and a linear inequality; f* = 3
  Hartmann6   Hartmann's 6-D function under the linear constraint sum(x) <= 2 (n_doe 20); f* by SciPy

    source scripts/env.sh && /usr/bin/python3 bench/sample_efficiency.py [--seeds 10] [--problems G24,Branin,LinearPair,Hartmann6]
        [--iterations 30] [--ego-tol 1e-3]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import contextlib  # noqa: E402
import io  # noqa: E402
import json  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402
from typing import NamedTuple, Optional  # noqa: E402

import numpy as np  # noqa: E402
from scipy.optimize import minimize  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from problems import make_problem  # noqa: E402

import tarnwick.base.ego as ego  # noqa: E402


def g24():
    def compute(v):
        x1, x2 = v["x"]
        return {"f": -x1 - x2,
                "g": [-2 * x1**4 + 8 * x1**3 - 8 * x1**2 + x2 - 2,
                      -4 * x1**4 + 32 * x1**3 - 88 * x1**2 + 96 * x1 + x2 - 36]}

    prob = make_problem(inputs={"x": [1.5, 2.0]}, outputs={"f": 0.0, "g": [0.0, 0.0]}, compute=compute,
                        design_vars=[("x", dict(lower=[0.0, 0.0], upper=[3.0, 4.0]))],
                        constraints=[("g", dict(upper=0.0))])
    return prob, -5.50801


def branin_value(x1, x2):
    a, b, c, r, s, t = 1.0, 5.1 / (4 * np.pi**2), 5 / np.pi, 6.0, 10.0, 1 / (8 * np.pi)
    return a * (x2 - b * x1**2 + c * x1 - r) ** 2 + s * (1 - t) * np.cos(x1) + s


def branin_disc(x1, x2):
    return (x1 - 2.5) ** 2 + (x2 - 7.5) ** 2  # <= 20: the disc excludes all three of Branin's minima


def branin_optimum():
    best = np.inf
    for start in np.random.default_rng(0).uniform([-5, 0], [10, 15], size=(200, 2)):
        result = minimize(lambda z: branin_value(*z), start, method="SLSQP", bounds=[(-5, 10), (0, 15)],
                          constraints=[{"type": "ineq", "fun": lambda z: 20.0 - branin_disc(*z)}],
                          options={"ftol": 1e-12, "maxiter": 500})
        if result.success and branin_disc(*result.x) <= 20.0 + 1e-9:
            best = min(best, result.fun)
    return best


def branin():
    def compute(v):
        x1, x2 = v["x"]
        return {"f": branin_value(x1, x2), "h": branin_disc(x1, x2)}

    prob = make_problem(inputs={"x": [2.5, 7.5]}, outputs={"f": 0.0, "h": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=[-5.0, 0.0], upper=[10.0, 15.0]))],
                        constraints=[("h", dict(upper=20.0))])
    return prob, BRANIN_STAR


def linear_pair():
    def compute(v):
        x = v["x"]
        return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2 + (x[2] - 3) ** 2, "e": x.sum(), "d": x[0] - x[1]}

    prob = make_problem(inputs={"x": [1.0, 1.0, 1.0]}, outputs={"f": 0.0, "e": 0.0, "d": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=-5.0, upper=5.0))],
                        constraints=[("e", dict(equals=3.0, linear=True)), ("d", dict(upper=0.5, linear=True))])
    return prob, 3.0  # at (0, 1, 2)


HARTMANN_A = np.array([[10, 3, 17, 3.5, 1.7, 8], [0.05, 10, 17, 0.1, 8, 14], [3, 3.5, 1.7, 10, 17, 8],
                       [17, 8, 0.05, 10, 0.1, 14]])
HARTMANN_P = 1e-4 * np.array([[1312, 1696, 5569, 124, 8283, 5886], [2329, 4135, 8307, 3736, 1004, 9991],
                              [2348, 1451, 3522, 2883, 3047, 6650], [4047, 8828, 8732, 5743, 1091, 381]])
HARTMANN_ALPHA = np.array([1.0, 1.2, 3.0, 3.2])


def hartmann6_value(x):
    return -HARTMANN_ALPHA @ np.exp(-(HARTMANN_A * (x - HARTMANN_P) ** 2).sum(axis=1))


def hartmann6_optimum():
    best = np.inf
    for start in np.random.default_rng(0).uniform(0, 1, size=(200, 6)):
        result = minimize(hartmann6_value, start, method="SLSQP", bounds=[(0, 1)] * 6,
                          constraints=[{"type": "ineq", "fun": lambda z: 2.0 - z.sum()}],
                          options={"ftol": 1e-12, "maxiter": 500})
        if result.success and result.x.sum() <= 2.0 + 1e-9:
            best = min(best, result.fun)
    return best


def hartmann6():
    def compute(v):
        return {"f": hartmann6_value(v["x"]), "s": v["x"].sum()}

    prob = make_problem(inputs={"x": np.full(6, 0.3)}, outputs={"f": 0.0, "s": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("s", dict(upper=2.0, linear=True))])
    return prob, HARTMANN_STAR


PROBLEMS = {"G24": (g24, 10), "Branin": (branin, 10), "LinearPair": (linear_pair, 10), "Hartmann6": (hartmann6, 20)}
BRANIN_STAR = None
HARTMANN_STAR = None


def analyses_to_reach(records, f_star, objective_name):
    """(analyses until within 1e-3 relative of f*, or None; the best relative gap of the run; analyses until
    f <= f* + 1e-3 |f*|, or None)"""
    reached, best, below = None, np.inf, None
    for count, record in enumerate(records, start=1):
        if record["status"] == "success" and record["feasible"]:
            f = record["objective"][objective_name]
            gap = abs(f - f_star) / abs(f_star)
            best = min(best, gap)
            if reached is None and gap <= 1e-3:
                reached = count
            if below is None and f <= f_star + 1e-3 * abs(f_star):
                below = count
    return reached, best, below


class Outcome(NamedTuple):
    """One whole run: what run returned (None, None when it raised), its history records, its console lines,
    the seconds run took, and the message of the RuntimeError it raised (None when it returned)."""
    x_opt: Optional[np.ndarray]
    objective: Optional[float]
    records: list
    console: str
    seconds: float
    error: Optional[str]

    @property
    def stopped_on_low_ei(self):
        """Whether the run ended by the low-EI stop (not by its budget of iterations or an error)."""
        return "EGO converged after" in self.console


def run_in_new_folder(prob, **options):
    """One run of prob with the optimizer's options, in a new temporary folder (so that no history file of an
    earlier run is reused), its console captured."""
    with tempfile.TemporaryDirectory() as directory:
        cwd = os.getcwd()
        os.chdir(directory)
        try:
            console = io.StringIO()
            with contextlib.redirect_stdout(console):
                opt = ego.ego_optimizer(prob, **options)
                start = time.perf_counter()
                try:
                    x_opt, objective = opt.run()
                    objective, error = float(np.asarray(objective).ravel()[0]), None
                except RuntimeError as exc:
                    x_opt, objective, error = None, None, str(exc)
                seconds = time.perf_counter() - start
            with open("ego_history.json", encoding="utf-8") as file:
                records = json.load(file)["samples"]
        finally:
            os.chdir(cwd)
    return Outcome(x_opt, objective, records, console.getvalue(), seconds, error)


def one_run(build, n_doe, seed, iterations, ego_tol):
    prob, f_star = build()
    run = run_in_new_folder(prob, n_doe=n_doe, ego_n_iters=iterations, seed=seed, ego_tol=ego_tol)
    return analyses_to_reach(run.records, f_star, "f"), len(run.records), run.seconds, run.error


def main():
    global BRANIN_STAR, HARTMANN_STAR
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--iterations", type=int, default=30)
    parser.add_argument("--problems", default="G24,Branin,LinearPair,Hartmann6")
    parser.add_argument("--ego-tol", type=float, default=1e-3, help="0 switches the low-EI stop off")
    args = parser.parse_args()
    for name in args.problems.split(","):
        build, n_doe = PROBLEMS[name]
        if name == "Branin":
            BRANIN_STAR = branin_optimum()
        if name == "Hartmann6":
            HARTMANN_STAR = hartmann6_optimum()
        f_star = build()[1]
        counts, one_sided = [], []
        print(f"{name}: f* = {f_star:.6g}, n_doe = {n_doe}, ego_n_iters = {args.iterations}, ego_tol = {args.ego_tol:g}")
        for seed in range(args.seeds):
            (reached, gap, below), total, seconds, error = one_run(build, n_doe, seed, args.iterations, args.ego_tol)
            counts.append(reached)
            one_sided.append(below)
            note = f"  ({error})" if error else ""
            print(f"  seed {seed}: analyses to 1e-3 of f*: {reached}, analyses in the run: {total}, "
                  f"best relative gap {gap:.2e}, {seconds:.2f} s{note}")
        got = [c for c in counts if c is not None]
        median = float(np.median(got)) if got else float("nan")
        print(f"  median {median:g} over {len(got)}/{len(counts)} seeds that got there")
        below = [c for c in one_sided if c is not None]
        below_median = float(np.median(below)) if below else float("nan")
        print(f"  one-sided: {len(below)}/{len(one_sided)} seeds reach f <= f* + 1e-3 |f*| (median {below_median:g} "
              f"analyses)")
        print("  (the counts can differ because a record is feasible with constraints up to cstr_tol beyond their bounds, "
              "so a run can end below f*)")


if __name__ == "__main__":
    main()
