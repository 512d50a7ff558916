#!/usr/bin/python3
"""Whether problems whose linear rows are nearly dependent run in any units.

Each problem: six design variables with random boxes of order 1, an equality row r of rounded normal
coefficients, a second equality r + eps d (left out with --equalities 1) and a band r + eps d' of half-width w,
all met at a random start (d, d' normal). Each problem runs in the units it is written in and in 10 rewritings
of its rows (each row's coefficients and bounds multiplied by factors from 3e-4 to 1e6, see REWRITES); n_doe 8,
ego_n_iters 0, one process. Printed per (equalities, eps, w): the runs that failed, those that recorded an
infeasible design, and the largest residual of the equalities over every design, divided by their size.

Three options run, instead, problems of three variables (random boxes of order 1, rows of rounded normal
coefficients) near the limits of what the sampler tells apart, each in the units it is written in, and print
per setting how many runs ended with each error (its first words), or ran:
--bands: a band between the rows r >= and r + eps d <= (d normal), of width w at the start, which it meets; with
    and without an equality through the start. Printed as a table over w and eps.
--close-targets: two equalities on one row r whose targets differ by gap (either sign); the start meets the first.
--close-bounds: a band on r (positive coefficients, boxes within [1, 4]) whose bounds lie within NumPy's isclose of
    each other, so that it is sampled as an equality at its lower bound, and a row k r (k from 0.5 to 2) that
    asks r for `above` more than that lower bound; the start meets both.

    source scripts/env.sh && /usr/bin/python3 bench/nearly_dependent_rows.py [--problems 25]
        [--bands] [--close-targets] [--close-bounds]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import contextlib  # noqa: E402
import io  # noqa: E402
import re  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
from collections import Counter  # noqa: E402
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
# --bands: the band's widths (rows of the table) and its rows' eps (columns).
BAND_WIDTHS = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10]
BAND_EPS = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10]
# --close-targets: the gaps between the targets.
TARGET_GAPS = [1e-6, 1e-7, 1e-8, 5e-9, 3e-9, 2e-9, 1e-9, 5e-10, 3e-10, 1e-10, 1e-11]
# --close-bounds: how far above the close band's lower bound the second row asks r to be.
ABOVE_LOWER = [1e-6, 1e-7, 1e-8, 5e-9, 3e-9, 2e-9, 1e-9, 5e-10, 1e-10, 0.0]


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


def in_new_folder(problem, row_units, seed):
    """(the optimizer, or None where it refused the problem, and the error text or None) of one run in a new
    folder."""
    lower, upper, rows, bounds, start = problem
    here = os.getcwd()
    optimizer = error = None
    with tempfile.TemporaryDirectory() as folder, contextlib.redirect_stdout(io.StringIO()):
        os.chdir(folder)
        try:
            optimizer = ego_optimizer(problem_in_units(lower, upper, rows, bounds, start, None, row_units),
                                      n_doe=8, ego_n_iters=0, seed=seed)
            optimizer.run()
        except (ValueError, RuntimeError) as raised:
            error = str(raised)
        finally:
            os.chdir(here)
    return optimizer, error


def run(problem, row_units, seed):
    """(error text or None, every record feasible, the largest residual of the equalities over the size of their
    terms) of one run in a new folder."""
    optimizer, error = in_new_folder(problem, row_units, seed)
    _, _, rows, bounds, _ = problem
    designs = np.array(optimizer.x_data)
    equalities = np.array(rows[:-1])
    targets = np.array([low for low, _ in bounds[:-1]])
    residual = np.abs(designs @ equalities.T - targets) / (np.abs(designs) @ np.abs(equalities.T) + np.abs(targets))
    return error, all(r.get("feasible", True) for r in optimizer.history_records), float(residual.max())


def small_box(rng):
    lower = rng.uniform(-1, 0, 3)
    upper = lower + rng.uniform(0.5, 2, 3)
    return lower, upper, lower + (upper - lower) * rng.uniform(0.3, 0.7, 3)


def band_problem(rng, w, eps, equality):
    lower, upper, start = small_box(rng)
    r = np.round(rng.normal(size=3), 3)
    near = r + eps * rng.normal(size=3)
    below = rng.uniform()  # the part of the width below the start
    rows = [r, near]
    bounds = [(float(r @ start) - below * w, np.inf), (-np.inf, float(near @ start) + (1 - below) * w)]
    if equality:
        rows.append(np.round(rng.normal(size=3), 3))
        bounds.append((float(rows[-1] @ start),) * 2)
    return lower.tolist(), upper.tolist(), [row.tolist() for row in rows], bounds, start.tolist()


def close_targets_problem(rng, gap):
    lower, upper, start = small_box(rng)
    r = np.round(rng.normal(size=3), 3)
    target = float(r @ start)
    other = target + gap * rng.choice([-1, 1])
    return lower.tolist(), upper.tolist(), [r.tolist()] * 2, [(target, target), (other, other)], start.tolist()


def close_bounds_problem(rng, above):
    lower, upper, start = small_box(rng)
    lower, upper, start = lower + 2, upper + 2, start + 2
    r, k = np.round(rng.uniform(0.5, 2, 3), 3), rng.uniform(0.5, 2)
    width = rng.uniform(0.5, 1) * 1e-5 * float(r @ start)  # within isclose: 1e-5 of the upper bound
    low = float(r @ start) - rng.uniform(above, width)
    return (lower.tolist(), upper.tolist(), [r.tolist(), (k * r).tolist()],
            [(low, low + width), (k * (low + above), np.inf)], start.tolist())


def outcome(problem, seed):
    """The error's first words (up to the sample, coordinate or solver status it names), or whether the run
    recorded only feasible designs."""
    optimizer, error = in_new_folder(problem, None, seed)
    if error is not None:
        return " ".join(re.split(r" (?:for|at) sample | \(", error)[0].split()[:12])
    feasible = all(record.get("feasible", True) for record in optimizer.history_records)
    return "ran" if feasible else "ran, recorded an infeasible design"


def outcomes(rng, problems, draw, *setting):
    return Counter(outcome(draw(rng, *setting), int(rng.integers(0, 100))) for _ in range(problems))


def print_counts(label, counts):
    print(f"{label}: " + ", ".join(f"{found} {count}" for found, count in sorted(counts.items())), flush=True)


def bands(problems):
    rng = np.random.default_rng(2)
    tables = {equality: {(w, eps): outcomes(rng, problems, band_problem, w, eps, equality)
                         for w in BAND_WIDTHS for eps in BAND_EPS} for equality in (False, True)}
    failures = sorted({found for table in tables.values() for counts in table.values() for found in counts} - {"ran"})
    print(f"Bands, {problems} problems per width w (rows) and eps (columns): the runs that ended each way but "
          f"'ran', as {'/'.join('abcdefgh'[:len(failures)])} ('.': every run ran):")
    for letter, found in zip("abcdefgh", failures):
        print(f"  {letter}: {found}")
    for equality, table in tables.items():
        label = f"{'with' if equality else 'without'} an equality"
        print(f"{label:<23}" + "".join(f"{eps:>9.0e}" for eps in BAND_EPS))
        for w in BAND_WIDTHS:
            cells = ["/".join(str(table[w, eps].get(found, 0)) for found in failures) if set(table[w, eps]) - {"ran"}
                     else "." for eps in BAND_EPS]
            print(f"  w {w:.0e}" + " " * 14 + "".join(f"{cell:>9}" for cell in cells))
    print(flush=True)


def counts_per_setting(rng, problems, title, label, settings, draw):
    print(title)
    for setting in settings:
        print_counts(label.format(setting), outcomes(rng, problems, draw, setting))
    print()


def close_targets(problems):
    counts_per_setting(np.random.default_rng(3), problems,
                       f"Two equalities on one row, {problems} problems per gap between their targets:",
                       "  gap {:.0e}", TARGET_GAPS, close_targets_problem)


def close_bounds(problems):
    counts_per_setting(np.random.default_rng(4), problems,
                       f"A band within isclose and a row above its lower bound, {problems} problems per distance above "
                       "it:", "  above by {:.0e}", ABOVE_LOWER, close_bounds_problem)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--problems", type=int, default=25)
    parser.add_argument("--bands", action="store_true")
    parser.add_argument("--close-targets", action="store_true")
    parser.add_argument("--close-bounds", action="store_true")
    args = parser.parse_args()
    if args.bands or args.close_targets or args.close_bounds:
        for chosen, limit in ((args.bands, bands), (args.close_targets, close_targets),
                              (args.close_bounds, close_bounds)):
            if chosen:
                limit(args.problems)
        return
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
