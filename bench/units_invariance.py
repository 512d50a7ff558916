#!/usr/bin/python3
"""Whether the same problem written in other units draws the same designs.

Each problem is built by problem_in_units (tests/python/problems.py): design variables x0, x1, ... under linear
constraints, each variable and each constraint written in units of its own (a variable in units u has its box
multiplied by u and its coefficients divided by it; a constraint in units c has its coefficients and bounds
multiplied by c), with an objective that is the same function of the design divided by its box. Each run is on
one process in a new temporary folder.

  fixed    the problems UNITS_PROBLEMS names (a band around an equality, three generators in MW, a coefficient
           1e10 times smaller across its box than another's, two equalities parallel to 3e-7 with a band as close
           to them) and a mirror case (x0 + (2/S) x1 = 1.5 with x1 on [0, S]), each in its reference units and in
           the units listed below, boxes from 1e-2 to 1e12; n_doe 6, ego_n_iters 0, seed 3
  random   --problems random problems (2 to 4 variables, 0 to 2 equalities, 1 or 2 bands, boxes and coefficients of
           order 1), each in its own units and once more with every variable in units 10^U(-2, 12) and every
           constraint in units 10^U(-3, 9); n_doe 6, ego_n_iters 0
  runs     the fixed problems with ref declared (the driver-scaled boxes alike), n_doe 5 and ego_n_iters 4

Printed: per comparison, the largest difference of the designs divided by the box from the reference units' over
every record (baseline, DOE and infills), and for the random problems the number of rewritten runs whose designs
differ by more than 1e-9, that failed, or that recorded an infeasible design.

    source scripts/env.sh && /usr/bin/python3 bench/units_invariance.py [--problems 90]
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
from problems import UNITS_PROBLEMS, problem_in_units  # noqa: E402
from tarnwick.base.ego import ego_optimizer  # noqa: E402

PROBLEMS = dict(UNITS_PROBLEMS, mirror=([0, 0], [1, 1], [[1, 2]], [(1.5, 1.5)], [0.5, 0.5]))
# (problem, variables' units, constraints' units)
FIXED = [
    ("band", [1e8, 1e8], [1e8, 1e8]), ("band", [1e12, 1e12], [1e12, 1]), ("band", [1e12, 1e-2], [1, 1e3]),
    ("dispatch", [1e6] * 3, [1e6] * 3), ("dispatch", [1e6, 1, 1e3], [1e6, 1e3, 1]),
    ("coefficients against ranges", [5e-10, 50], [1]), ("coefficients against ranges", [1e-3, 1e3], [1e-3]),
    ("mirror", [1, 1e3], [1]), ("mirror", [1, 1e6], [1]),
    ("nearly parallel equalities", [1] * 6, [1e-2, 1, 1]),
    ("nearly parallel equalities", [1e-2, 1e6, 1, 1e3, 1, 1e-1], [1e2, 1e-2, 1e4]),
]


def normalized_run(problem, column_units=None, row_units=None, ref=False, **controls):
    """(designs divided by the box, every record feasible, error text or None) of one run in a new folder."""
    lower, upper, rows, bounds, start = problem
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as folder, contextlib.redirect_stdout(io.StringIO()):
        os.chdir(folder)
        try:
            optimizer = ego_optimizer(problem_in_units(lower, upper, rows, bounds, start, column_units, row_units,
                                                       ref), **controls)
            error = None
            try:
                optimizer.run()
            except RuntimeError as raised:
                error = str(raised)
        finally:
            os.chdir(here)
    low, high = optimizer.xlimits[:, 0], optimizer.xlimits[:, 1]
    designs = (np.array(optimizer.x_data) - low) / (high - low)
    return designs, all(r.get("feasible", True) for r in optimizer.history_records), error


def difference(reference, other):
    if reference[2] or other[2]:
        return f"failed: {other[2] or reference[2]}"
    if reference[0].shape != other[0].shape:
        return f"{len(other[0])} records against {len(reference[0])}"
    return f"{np.max(np.abs(other[0] - reference[0])):.1e}" + ("" if other[1] else ", an infeasible record")


def random_problem(rng):
    n = int(rng.integers(2, 5))
    lower = rng.uniform(-1, 0, n)
    upper = lower + rng.uniform(0.5, 2, n)
    start = lower + (upper - lower) * rng.uniform(0.3, 0.7, n)
    rows, bounds = [], []
    for equality in [True] * int(rng.integers(0, min(2, n - 1) + 1)) + [False] * int(rng.integers(1, 3)):
        row = np.round(rng.normal(size=n), 3)
        value = float(row @ start)
        rows.append(row.tolist())
        bounds.append((value, value) if equality else (value - abs(rng.normal()), value + abs(rng.normal())))
    return (lower.tolist(), upper.tolist(), rows, bounds, start.tolist()), len(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--problems", type=int, default=90)
    args = parser.parse_args()
    doe = dict(n_doe=6, ego_n_iters=0, seed=3)

    print("fixed problems, the DOE: largest difference of the designs divided by the box")
    references = {name: normalized_run(PROBLEMS[name], **doe) for name in PROBLEMS}
    for name, columns, rows in FIXED:
        print(f"  {name} in {columns}, constraints in {rows}: "
              f"{difference(references[name], normalized_run(PROBLEMS[name], columns, rows, **doe))}")

    rng = np.random.default_rng(7)
    differ = failed = infeasible = 0
    largest = 0.0
    for k in range(args.problems):
        problem, m = random_problem(rng)
        controls = dict(doe, seed=int(rng.integers(0, 100)))
        columns, rows = 10.0 ** rng.uniform(-2, 12, len(problem[0])), 10.0 ** rng.uniform(-3, 9, m)
        reference, other = normalized_run(problem, **controls), normalized_run(problem, columns, rows, **controls)
        if reference[2] or other[2]:
            failed += 1
            continue
        infeasible += not (reference[1] and other[1])
        gap = float(np.max(np.abs(other[0] - reference[0]))) if other[0].shape == reference[0].shape else np.inf
        largest = max(largest, gap)
        differ += gap > 1e-9
    print(f"random problems, the DOE: {args.problems} problems, each once more in other units: {differ} drew "
          f"designs more than 1e-9 apart, {failed} failed, {infeasible} recorded an infeasible design; largest "
          f"difference {largest:.1e}")

    print("fixed problems with ref, whole runs (n_doe 5, 4 iterations): largest difference over every record")
    runs = dict(n_doe=5, ego_n_iters=4, seed=3)
    references = {name: normalized_run(PROBLEMS[name], ref=True, **runs) for name in PROBLEMS}
    for name, columns, rows in FIXED:
        print(f"  {name} in {columns}, constraints in {rows}: "
              f"{difference(references[name], normalized_run(PROBLEMS[name], columns, rows, ref=True, **runs))}")


if __name__ == "__main__":
    main()
