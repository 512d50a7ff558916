#!/usr/bin/python3
"""Whether problems whose linear rows are nearly dependent run in any units.

Each problem: six design variables with random boxes of order 1, an equality row r of rounded normal
coefficients, a second equality r + eps d (left out with --equalities 1) and a band r + eps d' of half-width w,
all met at a random start (d, d' normal). Each problem runs in the units it is written in and in 10 rewritings
of its rows (each row's coefficients and bounds multiplied by factors from 3e-4 to 1e6, see REWRITES); n_doe 8,
ego_n_iters 0, one process. Printed per (equalities, eps, w): the runs that failed, those that recorded an
infeasible design, and the largest residual of the equalities over every design, divided by their size.

    source scripts/env.sh && /usr/bin/python3 bench/nearly_dependent_rows.py [--problems 25]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import contextlib  # noqa: E402
import io  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import paths  # noqa: E402

paths.prepare()
from problems import problem_in_units  # noqa: E402
from tarnwick.base.ego import ego_optimizer  # noqa: E402

# Units of the first equality, the second one and the band; with one equality, the first two factors.
REWRITES = [None, [4e3, 1, 1], [1, 4e3, 1], [1e-2, 1, 1], [3e-4, 1, 1], [1, 3e-4, 1], [1e6, 1, 1], [1, 1e6, 1],
            [1e-2, 1e-2, 1e-2], [3e-4, 4e3, 1], [4e3, 3e-4, 1]]
# (equalities, eps, w)
SETTINGS = [(2, 1e-4, 0.05), (2, 1e-4, 1e-5), (1, 1e-4, 1e-5), (2, 3e-4, 3e-6), (2, 3e-3, 1e-6), (2, 1e-6, 0.05),
            (2, 1e-7, 0.05), (2, 1e-8, 0.05), (2, 1e-9, 0.05), (2, 1e-11, 0.05), (2, 1e-13, 0.05)]


def random_problem(rng, equalities, eps, w):
    lower = rng.uniform(-1, 0, 6)
    upper = lower + rng.uniform(0.5, 2, 6)
    start = lower + (upper - lower) * rng.uniform(0.3, 0.7, 6)
    r = np.round(rng.normal(size=6), 3)
    second, band = r + eps * rng.normal(size=6), r + eps * rng.normal(size=6)
    rows = [r, band] if equalities == 1 else [r, second, band]
    bounds = [(float(row @ start),) * 2 for row in rows[:-1]]
    bounds.append((float(band @ start) - w, float(band @ start) + w))
    return (lower.tolist(), upper.tolist(), [row.tolist() for row in rows], bounds, start.tolist())


def run(problem, row_units, seed):
    """(error text or None, every record feasible, the largest residual of the equalities over the size of their
    terms) of one run in a new folder."""
    lower, upper, rows, bounds, start = problem
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as folder, contextlib.redirect_stdout(io.StringIO()):
        os.chdir(folder)
        try:
            optimizer = ego_optimizer(problem_in_units(lower, upper, rows, bounds, start, None, row_units),
                                      n_doe=8, ego_n_iters=0, seed=seed)
            try:
                optimizer.run()
                error = None
            except RuntimeError as raised:
                error = str(raised)
        finally:
            os.chdir(here)
    designs = np.array(optimizer.x_data)
    equalities = np.array(rows[:-1])
    targets = np.array([low for low, _ in bounds[:-1]])
    residual = np.abs(designs @ equalities.T - targets) / (np.abs(designs) @ np.abs(equalities.T) + np.abs(targets))
    return error, all(r.get("feasible", True) for r in optimizer.history_records), float(residual.max())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--problems", type=int, default=25)
    args = parser.parse_args()
    rng = np.random.default_rng(1)
    total_failed = 0
    for equalities, eps, w in SETTINGS:
        failed = infeasible = 0
        largest = 0.0
        for _ in range(args.problems):
            problem = random_problem(rng, equalities, eps, w)
            for row_units in REWRITES:
                units = None if row_units is None else row_units[:len(problem[2])]
                error, feasible, residual = run(problem, units, int(rng.integers(0, 100)))
                failed += error is not None
                infeasible += not feasible
                largest = max(largest, residual)
        total_failed += failed
        print(f"{equalities} equalities, eps {eps:g}, band half-width {w:g}: {failed} of "
              f"{args.problems * len(REWRITES)} runs failed, {infeasible} recorded an infeasible design; largest "
              f"relative residual of the equalities {largest:.1e}", flush=True)
    print(f"in all: {total_failed} of {args.problems * len(REWRITES) * len(SETTINGS)} runs failed")


if __name__ == "__main__":
    main()
