#!/usr/bin/python3
"""Kriging fit side by side with scikit-learn's GaussianProcessRegressor.

Both fit f(x) = sum(sin x) + 0.1 sum(x^2) + 0.5 x_0 x_{d-1} over [-2, 2]^d
from the same random training points (uniform, seeded) and predict 1000 test
points. Reference: constant * RBF with one length scale per coordinate,
normalize_y=True, n_restarts_optimizer=0. Error: RMSE on the test points over
the standard deviation of f there. Fit times are wall-clock seconds of one
thread each: the script sets OPENBLAS_NUM_THREADS=1 before NumPy loads unless
the environment already sets it (scripts/env.sh sets it to 1).

    source scripts/env.sh && /usr/bin/python3 bench/kriging_fit.py [--seeds 5]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.gaussian_process import GaussianProcessRegressor  # noqa: E402
from sklearn.gaussian_process.kernels import RBF, ConstantKernel  # noqa: E402

from tarnwick.base.ego import Kriging  # noqa: E402

DIMENSIONS = (2, 5, 10)
SIZES = (20, 50, 100, 200)
N_TEST = 1000


def f(x):
    return np.sin(x).sum(axis=1) + 0.1 * (x**2).sum(axis=1) + 0.5 * x[:, 0] * x[:, -1]


def relative_rmse(predicted, truth):
    return np.sqrt(np.mean((predicted - truth) ** 2)) / np.std(truth)


def fit_ours(x, y, x_test, d):
    start = time.perf_counter()
    model = Kriging(xlimits=np.tile([-2.0, 2.0], (d, 1)))
    model.set_training_values(x, y.reshape(-1, 1))
    model.train()
    seconds = time.perf_counter() - start
    return model.predict_values(x_test)[:, 0], seconds


def fit_reference(x, y, x_test, d):
    kernel = ConstantKernel(1.0) * RBF(length_scale=np.ones(d))
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        model = GaussianProcessRegressor(kernel=kernel, normalize_y=True, n_restarts_optimizer=0, random_state=0)
        model.fit(x, y)
    seconds = time.perf_counter() - start
    return model.predict(x_test), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--dimensions", type=int, nargs="*", default=DIMENSIONS)
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    args = parser.parse_args()

    print(f"relative test RMSE and fit time, mean over seeds 0-{args.seeds - 1}; {N_TEST} test points")
    print(f"{'d':>3} {'n':>4} | {'ours err':>9} {'sklearn err':>11} {'goal':>9} {'ok':>3} | "
          f"{'ours s':>8} {'sklearn s':>9} {'speed-up':>8}")
    all_ok = True
    speed_ups = {}
    for d in args.dimensions:
        for n in args.sizes:
            errors = {"ours": [], "sklearn": []}
            times = {"ours": [], "sklearn": []}
            for seed in range(args.seeds):
                rng = np.random.default_rng(seed)
                x = rng.uniform(-2.0, 2.0, (n, d))
                x_test = rng.uniform(-2.0, 2.0, (N_TEST, d))
                y, truth = f(x), f(x_test)
                for name, fit in (("ours", fit_ours), ("sklearn", fit_reference)):
                    predicted, seconds = fit(x, y, x_test, d)
                    errors[name].append(relative_rmse(predicted, truth))
                    times[name].append(seconds)
            ours, reference = np.mean(errors["ours"]), np.mean(errors["sklearn"])
            goal = 1.05 * reference + 1e-4
            ok = ours <= goal
            all_ok &= ok
            t_ours, t_reference = np.mean(times["ours"]), np.mean(times["sklearn"])
            speed_ups[d, n] = t_reference / t_ours
            print(f"{d:>3} {n:>4} | {ours:9.5f} {reference:11.5f} {goal:9.5f} {'yes' if ok else 'NO':>3} | "
                  f"{t_ours:8.4f} {t_reference:9.4f} {t_reference / t_ours:7.1f}x")
    print("accuracy goal (ours <= 1.05 sklearn + 1e-4 for every d, n):", "met" if all_ok else "NOT met")
    for (d, n), goal in (((10, 200), 7.0), ((10, 100), 4.0)):
        if (d, n) in speed_ups:
            verdict = "met" if speed_ups[d, n] >= goal else "NOT met"
            print(f"speed goal d={d} n={n} at least {goal:.0f}x: {speed_ups[d, n]:.1f}x, {verdict}")


if __name__ == "__main__":
    main()
