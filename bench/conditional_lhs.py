#!/usr/bin/python3
"""The conditional Latin hypercube sampler against a Python reference of the same algorithm, side by side.

320 "cm" designs in 10 dimensions under 6 linear rows (one an equality), no spread report. Both sides take
their latent rows from the module's LHS and work on the optimizer's own affine model; the reference solves
every interval and completion LP with scipy.optimize.linprog(method="highs"). The designs must agree to 1e-6
in normalized coordinates.

    PYTHONPATH=build/python /usr/bin/python3 bench/conditional_lhs.py [--count 320] [--repeats 5]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
try:
    import openmdao  # noqa: F401
except ImportError:  # the repository's stand-in where the real one is missing
    sys.path.append(os.path.join(HERE, "..", "stand_in"))

from oracles import scipy_transform  # noqa: E402
from problems import make_problem  # noqa: E402
from tarnwick.base.ego import LHS, ego_optimizer  # noqa: E402

DIMENSION = 10
SEED = 3


def bench_problem():
    """x in [0, 1] x [0, 2] x ... ; five inequality rows with fixed random coefficients, one equality."""
    rng = np.random.default_rng(12)
    coefficients = rng.uniform(-1.0, 1.0, size=(5, DIMENSION))
    upper = np.linspace(1.0, 2.0, DIMENSION)
    centre = 0.5 * upper
    margins = coefficients @ centre + rng.uniform(0.2, 0.6, size=5)  # the centre stays strictly feasible

    def compute(v):
        x = v["x"]
        return {"f": float(x @ x), "c": coefficients @ x, "e": np.array([x[:4].sum() - x[7]])}

    return make_problem(
        inputs={"x": centre.tolist()}, outputs={"f": 0.0, "c": np.zeros(5), "e": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=0.0, upper=upper))],
        constraints=[("c", dict(upper=margins, linear=True)), ("e", dict(equals=float(centre[:4].sum() - centre[7]),
                                                                          linear=True))])


def reference_sampler(optimizer, count, seed):
    """The same algorithm in Python on linprog's HiGHS: one attempt (no repeat arises here)."""
    xlimits = optimizer.xlimits
    lower, ranges = xlimits[:, 0], xlimits[:, 1] - xlimits[:, 0]
    independent = optimizer.independent_indices
    latent = LHS(xlimits=np.tile([0.0, 1.0], (len(independent), 1)), criterion="cm", seed=seed)(count)
    rows = scipy_transform(optimizer, latent)
    designs = lower + rows * ranges
    # Post-checks and the duplicate screen, as the sampler makes them.
    for x in designs:
        assert optimizer._is_within_design_bounds(x) and optimizer._is_linearly_feasible(x, relative_tol=1e-9)
    normalized = (designs - lower) / ranges
    for i in range(1, count):
        assert np.min(np.linalg.norm(normalized[:i] - normalized[i], axis=1)) >= 1e-10
    return designs


def timed(call, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=320)
    parser.add_argument("--repeats", type=int, default=5, help="runs of the native sampler (the reference runs once)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        prob = bench_problem()
        optimizer = ego_optimizer(prob)
        x_reference = optimizer._get_active_design_vector()
        prob.run_model()
        optimizer._initialize_linear_constraints(x_reference=x_reference)
        rows = len(optimizer.linear_lower)
        equalities = int(np.sum(np.isclose(optimizer.linear_lower, optimizer.linear_upper)))

        native_time, native = timed(
            lambda: optimizer.constrained_lhs_sampling(args.count, SEED, criterion="cm", report_metrics=False),
            args.repeats)
        reference_time, reference = timed(lambda: reference_sampler(optimizer, args.count, SEED), 1)

    xlimits = optimizer.xlimits
    ranges = xlimits[:, 1] - xlimits[:, 0]
    difference = np.max(np.abs((native - reference) / ranges))
    print(f"conditional LHS: {args.count} 'cm' designs, {DIMENSION} dimensions, {rows} linear rows "
          f"({equalities} equality), {len(optimizer.independent_indices)} latent columns")
    print(f"  native (Clp)            {native_time * 1e3:10.1f} ms   (median of {args.repeats})")
    print(f"  Python reference (HiGHS) {reference_time * 1e3:9.1f} ms")
    print(f"  speed-up                {reference_time / native_time:10.1f} x")
    print(f"  largest normalized difference of the designs: {difference:.2e}"
          f" ({'agree' if difference <= 1e-6 else 'DISAGREE'} to 1e-6)")
    return 0 if difference <= 1e-6 else 1


if __name__ == "__main__":
    sys.exit(main())
