#!/usr/bin/python3
"""Whether whole runs depend on the units of the linear constraints, and what a constraint `ref` gives back.

Random problems (2 to 4 variables, 0 to 2 linear equalities and 1 or 2 linear bands, coefficients of order 1, as in
bench/units_invariance.py), every variable declared with ref0 and ref at its bounds (every driver-scaled box
[0, 1]); the objective is the same function of the design divided by its box. Each problem runs (n_doe 6,
ego_n_iters 6, ego_tol 0, ei_tol 1e-4 or --ei-tol, seed from the problem) with its rows as written and then with
every linear constraint (its row and its bounds) multiplied by a factor, declared with or without ref equal to
that factor:

  times 1e-3, times 1e3, times 1e7, times 1e9, times 1e3 with ref=1e3, times 1e9 with ref=1e9

The search sees each row times its constraint's driver scaler, per driver-scaled coordinate; a smaller ei_tol
(1e-8) makes SLSQP iterate further from its starts, where it would otherwise often stop at once on a small EI.

Printed per set-up, against the runs with the rows as written, distances divided by the box (largest coordinate
difference): how many runs chose another first infill design (more than 1e-5 away: the first search, on the same
DOE and surrogates up to round-off, found another design; SLSQP's tolerance leaves its results up to some 1e-5 apart
there), and how far;
how many ended at another x_opt (more than 1e-9 away), and how far; how far any record's design moved; and how many
runs failed or recorded an infeasible design. Then, per set-up, the records in the order the runs drew them: in how
many runs some design lay more than 1e-5 away (a search ended elsewhere, beyond SLSQP's tolerance; the later
searches start from other data, and may or may not meet again), how many ended at an x_opt more than 1e-5 away and
how far; and how far apart the designs stay before the first such one, and throughout the other runs. --seed draws
another sample of problems and run seeds; the run seeds are drawn after the problems, so another --problems is
another sample too. Each run is on one process in a new temporary folder.

    source scripts/env.sh && /usr/bin/python3 bench/row_units.py [--problems 100] [--seed 5] [--ei-tol 1e-4]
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
import openmdao.api as om  # noqa: E402
from problems import UnitsRows  # noqa: E402
from tarnwick.base.ego import ego_optimizer  # noqa: E402
from units_invariance import random_problem  # noqa: E402

# (what is printed, the factor of every linear constraint, whether its ref is that factor)
SETUPS = [("times 1e-3", 1e-3, False), ("times 1e3", 1e3, False), ("times 1e7", 1e7, False),
          ("times 1e9", 1e9, False), ("times 1e3, ref=1e3", 1e3, True), ("times 1e9, ref=1e9", 1e9, True)]


def build(problem, factor=1.0, with_ref=False):
    lower, upper, rows, bounds, start = problem
    low, high = np.asarray(lower, float), np.asarray(upper, float)
    prob = om.Problem()
    prob.model.add_subsystem("rows", UnitsRows(low, high, factor * np.asarray(rows, float)), promotes=["*"])
    for j in range(len(low)):
        prob.model.add_design_var(f"x{j}", lower=low[j], upper=high[j], ref0=low[j], ref=high[j])
    prob.model.add_objective("f")
    for i, (bound_low, bound_high) in enumerate(bounds):
        options = dict(linear=True, **({"ref": factor} if with_ref else {}))
        if bound_low == bound_high:
            prob.model.add_constraint(f"g{i}", equals=bound_low * factor, **options)
        else:
            prob.model.add_constraint(f"g{i}", lower=bound_low * factor, upper=bound_high * factor, **options)
    prob.setup()
    for j, value in enumerate(start):
        prob.set_val(f"x{j}", value)
    return prob


def whole_run(problem, seed, ei_tol, **setup):
    """(x_opt and every record's design, divided by the box; every record feasible; error text or None)."""
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as folder, contextlib.redirect_stdout(io.StringIO()):
        os.chdir(folder)
        try:
            optimizer = ego_optimizer(build(problem, **setup), n_doe=6, ego_n_iters=6, ego_tol=0.0, seed=seed,
                                      ei_tol=ei_tol)
            try:
                x_opt = optimizer.run()[0]
                error = None
            except RuntimeError as raised:
                x_opt, error = None, str(raised)
        finally:
            os.chdir(here)
    low, high = optimizer.xlimits[:, 0], optimizer.xlimits[:, 1]
    designs = (np.array(optimizer.x_data) - low) / (high - low)
    x_opt = None if x_opt is None else (x_opt - low) / (high - low)
    return x_opt, designs, all(r.get("feasible", True) for r in optimizer.history_records), error


def departure(reference, other, far=1e-5):
    """(index of the first record more than far apart, or None; how far apart the records before it, or all of
    them, lie). A run that drew fewer records departs where the shorter one ends."""
    count = min(len(reference), len(other))
    gaps = np.max(np.abs(other[:count] - reference[:count]), axis=1)
    beyond = np.flatnonzero(gaps > far)
    first = int(beyond[0]) if beyond.size else (count if len(reference) != len(other) else None)
    return first, float(np.max(gaps[:first], initial=0.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--problems", type=int, default=100)
    parser.add_argument("--seed", type=int, default=5, help="draws the problems and the run seeds")
    parser.add_argument("--ei-tol", type=float, default=1e-4)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    problems = [random_problem(rng)[0] for _ in range(args.problems)]
    seeds = [int(s) for s in rng.integers(0, 100, args.problems)]
    references = [whole_run(p, s, args.ei_tol) for p, s in zip(problems, seeds)]
    print(f"{args.problems} random problems, every box [0, 1] driver-scaled (ref0, ref), n_doe 6, 6 iterations, "
          f"ei_tol {args.ei_tol:g}")
    for label, factor, with_ref in SETUPS:
        moved = failed = infeasible = first_moved = departed = x_departed = x_along = 0
        x_gap = design_gap = first_gap = x_far = along = 0.0
        for problem, seed, reference in zip(problems, seeds, references):
            other = whole_run(problem, seed, args.ei_tol, factor=factor, with_ref=with_ref)
            if reference[3] or other[3]:
                failed += 1
                continue
            infeasible += not (reference[2] and other[2])
            gap = float(np.max(np.abs(other[0] - reference[0])))
            moved += gap > 1e-9
            x_gap = max(x_gap, gap)
            # The first infill (after the baseline and 6 DOE designs): the same surrogates up to round-off.
            first = float(np.max(np.abs(other[1][7] - reference[1][7])))
            first_moved += first > 1e-5
            first_gap = max(first_gap, first)
            if other[1].shape == reference[1].shape:
                design_gap = max(design_gap, float(np.max(np.abs(other[1] - reference[1]))))
            else:
                design_gap = np.inf
            where, before = departure(reference[1], other[1])
            along = max(along, before)
            departed += where is not None
            if gap > 1e-5:
                x_far, x_departed, x_along = max(x_far, gap), x_departed + 1, x_along + (where is None)
        print(f"  {label}: first infill more than 1e-5 away in {first_moved} runs, at most {first_gap:.1e} away; "
              f"x_opt more than 1e-9 away in {moved} runs, at most {x_gap:.1e}; any design at most "
              f"{design_gap:.1e} away; {failed} failed, {infeasible} recorded an infeasible design")
        print(f"    a design more than 1e-5 away in {departed} runs; x_opt more than 1e-5 away in {x_departed} runs "
              f"({x_along} of them with no such design), at most {x_far:.1e}; the designs before the first such one, "
              f"and throughout the other runs, at most {along:.1e} apart")


if __name__ == "__main__":
    main()
