#!/usr/bin/python3
"""Rank 0's time for one ordinary EGO iteration (no retry, no confirmation, model excluded), by phase,
side by side with a Python reference of the same phases.

The problem, the 200 training samples and the 20 starts are those of bench/infill_search.py: d = 10,
two nonlinear terms, one linear row. Phases of the acquisition step as run calls them:
  training   _train_surrogates (objective and both terms)
  starts     constrained_lhs_sampling(20, seed, criterion="cm") (its first call's reference cloud excluded)
  search     _find_infill on those starts
  relative   _relative_ei of the selected EI
Reference: scikit-learn's GaussianProcessRegressor (constant * RBF, as in bench/kriging_fit.py) fitted to
the objective and both terms, SciPy's Latin hypercube with rejection of linearly infeasible rows, and SciPy's
SLSQP from the same starts on the same EI and constraints (bench/infill_search.py). Wall-clock seconds of one
thread, the fastest of --repeats. Goal: at most 0.6 s per iteration.

    source scripts/env.sh && /usr/bin/python3 bench/iteration_time.py [--repeats 3]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import contextlib  # noqa: E402
import io  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from scipy.stats import qmc  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.gaussian_process import GaussianProcessRegressor  # noqa: E402
from sklearn.gaussian_process.kernels import RBF, ConstantKernel  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from infill_search import D, N_STARTS, N_TRAIN, build_optimizer, linearly_feasible, responses, scipy_search  # noqa: E402,E501

GOAL_SECONDS = 0.6


def timed(call):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        value = call()
    return time.perf_counter() - start, value


def reference_training(x, targets):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        for y in targets:
            kernel = ConstantKernel(1.0) * RBF(length_scale=np.ones(D))
            GaussianProcessRegressor(kernel=kernel, normalize_y=True, n_restarts_optimizer=0, random_state=0).fit(x, y)


def reference_starts(seed):
    sampler = qmc.LatinHypercube(d=D, seed=seed)
    rows = []
    while len(rows) < N_STARTS:
        for row in qmc.scale(sampler.random(N_STARTS), -2.0, 2.0):
            if row.sum() <= 4.0 and len(rows) < N_STARTS:
                rows.append(row)
    return np.array(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3, help="iterations per side; the fastest counts")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    phases = {"training": [], "starts": [], "search": [], "relative": []}
    reference = {"training": [], "starts": [], "search": []}
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        opt = build_optimizer()
        x_train = linearly_feasible(N_TRAIN, rng)
        for x in x_train:
            opt._record_evaluation(x, responses(x), "doe", save_history=False)
        targets = [np.array([responses(x)[0] for x in x_train])]
        targets += [np.array([responses(x)[1]["g"][k] for x in x_train]) for k in range(2)]
        opt.timing_start_time = time.perf_counter()
        timed(lambda: opt.constrained_lhs_sampling(N_STARTS, 1, criterion="cm"))  # builds the reference cloud
        for repeat in range(args.repeats):
            seed = 1000 + 10000 + repeat
            phases["training"].append(timed(opt._train_surrogates)[0])
            seconds, starts = timed(lambda: opt.constrained_lhs_sampling(N_STARTS, seed, criterion="cm"))
            phases["starts"].append(seconds)
            seconds, selection = timed(lambda: opt._find_infill(starts))
            phases["search"].append(seconds)
            phases["relative"].append(timed(lambda: opt._relative_ei(selection[1]))[0])
            reference["training"].append(timed(lambda: reference_training(x_train, targets))[0])
            reference["starts"].append(timed(lambda: reference_starts(seed))[0])
            reference["search"].append(timed(lambda: scipy_search(opt, starts))[0])
        os.chdir("/")

    best = {name: min(values) for name, values in phases.items()}
    best_reference = {name: min(values) for name, values in reference.items()}
    total, total_reference = sum(best.values()), sum(best_reference.values())
    print(f"one ordinary iteration on rank 0: d={D}, n={N_TRAIN}, 2 nonlinear terms, {N_STARTS} starts "
          f"(fastest of {args.repeats})")
    print(f"  {'phase':10s} {'native s':>10s} {'reference s':>12s} {'ratio':>8s}")
    for name in phases:
        ref = best_reference.get(name)
        ref_text = f"{ref:12.4f} {ref / best[name]:7.1f}x" if ref is not None else f"{'-':>12s} {'-':>8s}"
        print(f"  {name:10s} {best[name]:10.4f} {ref_text}")
    print(f"  {'total':10s} {total:10.4f} {total_reference:12.4f} {total_reference / total:7.1f}x")
    print(f"  goal <= {GOAL_SECONDS} s per iteration: {'met' if total <= GOAL_SECONDS else 'MISSED'}")


if __name__ == "__main__":
    main()
