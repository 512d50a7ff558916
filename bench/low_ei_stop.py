#!/usr/bin/python3
"""How the low-EI stop ends runs on a function whose expected improvement is small over most of the box.

The problem is the logarithm of the Goldstein-Price function on [-2, 2]^2 (minimum log 3 = 1.0986 at (0, -1)),
unconstrained, from the start (0, 0); n_doe 10, ego_n_iters 40, seeds 0..4, each run on one process in a new
temporary folder. Each set-up is run for every seed:

  default    the default ei_tol (1e-4) and ego_tol (1e-3)
  ei_tol     ei_tol=1e-8: SLSQP stops at a start where a step changes the expected improvement by less than
             ei_tol, in the objective's units, so a smaller ei_tol lets it climb slopes of small EI
  no_stop    ego_tol=0: no low-EI stop, the whole budget of ego_n_iters is spent

Printed per seed: how the run ended (the low-EI stop, after how many analyses, or the budget), the analyses in its
history file (baseline, DOE and infill), and the final error: the objective run returns minus log 3.

    source scripts/env.sh && /usr/bin/python3 bench/low_ei_stop.py [--seeds 5] [--setups default,ei_tol,no_stop]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import math  # noqa: E402

import numpy as np  # noqa: E402

from sample_efficiency import make_problem, run_in_new_folder  # noqa: E402

SETUPS = {"default": {}, "ei_tol": dict(ei_tol=1e-8), "no_stop": dict(ego_tol=0.0)}
F_STAR = math.log(3.0)


def goldstein_price(x1, x2):
    a = 1 + (x1 + x2 + 1) ** 2 * (19 - 14 * x1 + 3 * x1**2 - 14 * x2 + 6 * x1 * x2 + 3 * x2**2)
    b = 30 + (2 * x1 - 3 * x2) ** 2 * (18 - 32 * x1 + 12 * x1**2 + 48 * x2 - 36 * x1 * x2 + 27 * x2**2)
    return a * b


def log_goldstein_price():
    def compute(v):
        x1, x2 = v["x"]
        return {"f": np.log(goldstein_price(x1, x2))}

    return make_problem(inputs={"x": [0.0, 0.0]}, outputs={"f": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=-2.0, upper=2.0))])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--setups", default=",".join(SETUPS))
    args = parser.parse_args()
    n_doe, iterations = 10, 40
    for name in args.setups.split(","):
        options = SETUPS[name]
        shown = ", ".join(f"{key}={value:g}" for key, value in options.items()) or "the defaults"
        print(f"log Goldstein-Price, n_doe = {n_doe}, ego_n_iters = {iterations}, {shown} ({name}):")
        errors = []
        for seed in range(args.seeds):
            run = run_in_new_folder(log_goldstein_price(), n_doe=n_doe, ego_n_iters=iterations, seed=seed,
                                    **options)
            ending = "ended by the low-EI stop" if run.stopped_on_low_ei else "ended by the budget"
            if run.error:
                ending = f"raised {run.error!r}"
            error = run.objective - F_STAR if run.objective is not None else math.nan
            errors.append(error)
            print(f"  seed {seed}: {ending} after {len(run.records)} analyses, "
                  f"final error {error:.3g}")
        print(f"  final errors {min(errors):.3g} to {max(errors):.3g}")


if __name__ == "__main__":
    main()
