#!/usr/bin/python3
"""The "ese" Latin hypercube against a NumPy reference of the same algorithm, side by side.

20 points in 5 dimensions. Both run the enhanced stochastic evolutionary algorithm on phi_p (p = 10) with the
same loop counts: J = 20 exchanges per step, an inner loop of min(20 dimension, 100) steps, an outer loop of
min(floor(1.5 dimension), 30) rounds, T0 = 0.005 phi_p(start) and the same threshold rule. Printed: both times
and both smallest pairwise distances beside the median of 20 random Latin hypercubes'.

    PYTHONPATH=build/python /usr/bin/python3 bench/lhs_ese.py [--repeats 20]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np
from scipy.spatial.distance import pdist

try:
    import openmdao  # noqa: F401  (the module imports it)
except ImportError:  # the repository's stand-in where the real one is missing
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stand_in"))

from tarnwick.base.ego import LHS  # noqa: E402

POINTS, DIMENSION, P = 20, 5, 10.0


def random_latin_hypercube(rng, n, d):
    return (np.array([rng.permutation(n) for _ in range(d)]).T + rng.random((n, d))) / n


def phi_p(x):
    return np.sum(pdist(x) ** -P) ** (1.0 / P)


def reference_ese(rng):
    """The same algorithm in NumPy: each trial exchange updates the distances of its two rows only."""
    x = random_latin_hypercube(rng, POINTS, DIMENSION)
    outer_loop, inner_loop, exchanges = min(int(1.5 * DIMENSION), 30), min(20 * DIMENSION, 100), 20
    d2 = np.sum((x[:, None, :] - x[None, :, :]) ** 2, axis=2)
    np.fill_diagonal(d2, np.inf)
    phi = np.sum(np.triu(d2 ** (-P / 2), 1)) ** (1 / P)
    best, phi_best = x.copy(), phi
    threshold = 0.005 * phi
    for _ in range(outer_loop):
        phi_before, accepted, improvements = phi_best, 0, 0
        for step in range(inner_loop):
            k = step % DIMENSION
            trials = []
            for _ in range(exchanges):
                a, b = rng.choice(POINTS, 2, replace=False)
                others = np.ones(POINTS, bool)
                others[[a, b]] = False
                xj = x[others, k]
                change = (x[b, k] - xj) ** 2 - (x[a, k] - xj) ** 2
                old = d2[a, others] ** (-P / 2) + d2[b, others] ** (-P / 2)
                new = (d2[a, others] + change) ** (-P / 2) + (d2[b, others] - change) ** (-P / 2)
                trials.append(((phi ** P + np.sum(new - old)) ** (1 / P), a, b))
            phi_try, a, b = min(trials, key=lambda t: t[0])
            if phi_try - phi <= threshold * rng.random():
                x[[a, b], k] = x[[b, a], k]
                d2 = np.sum((x[:, None, :] - x[None, :, :]) ** 2, axis=2)
                np.fill_diagonal(d2, np.inf)
                phi = np.sum(np.triu(d2 ** (-P / 2), 1)) ** (1 / P)
                accepted += 1
                if phi < phi_best:
                    best, phi_best = x.copy(), phi
                    improvements += 1
        acceptance = accepted / inner_loop
        if phi_before - phi_best > 1e-3:
            if acceptance > 0.1 and improvements < accepted:
                threshold *= 0.8
            elif not (acceptance > 0.1 and improvements == accepted):
                threshold /= 0.8
        elif acceptance < 0.1:
            threshold /= 0.7
        elif acceptance > 0.8:
            threshold *= 0.9
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=20, help="seeds of the native run")
    parser.add_argument("--reference-repeats", type=int, default=10, help="seeds of the NumPy reference")
    args = parser.parse_args()
    unit = np.tile([0.0, 1.0], (DIMENSION, 1))

    native_times, native_minima = [], []
    for seed in range(args.repeats):
        start = time.perf_counter()
        points = LHS(xlimits=unit, criterion="ese", seed=seed)(POINTS)
        native_times.append(time.perf_counter() - start)
        native_minima.append(pdist(points).min())
    reference_times, reference_minima = [], []
    for seed in range(args.reference_repeats):
        rng = np.random.default_rng(seed)
        start = time.perf_counter()
        points = reference_ese(rng)
        reference_times.append(time.perf_counter() - start)
        reference_minima.append(pdist(points).min())
    rng = np.random.default_rng(100)
    random_median = statistics.median(pdist(random_latin_hypercube(rng, POINTS, DIMENSION)).min() for _ in range(20))

    native, reference = statistics.median(native_times), statistics.median(reference_times)
    print(f'"ese" Latin hypercube, {POINTS} points in {DIMENSION} dimensions')
    print(f"  native             {native * 1e3:9.2f} ms   smallest distance (median) "
          f"{statistics.median(native_minima):.4f}   (median of {args.repeats} seeds)")
    print(f"  NumPy reference    {reference * 1e3:9.2f} ms   smallest distance (median) "
          f"{statistics.median(reference_minima):.4f}   (median of {args.reference_repeats} seeds)")
    print(f"  random LHS (median of 20)     smallest distance {random_median:.4f}")
    print(f"  speed-up           {reference / native:9.1f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
