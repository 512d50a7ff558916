#!/usr/bin/python3
"""One multistart infill search side by side with SciPy's SLSQP on the same surrogates.

Problem: d = 10 coordinates in [-2, 2] (driver scalers alternating 2 and -0.5), objective
f(x) = sum(sin x) + 0.1 sum(x^2) + 0.5 x_0 x_9 (scaler 3), one linear row sum(x) <= 4 and two
nonlinear terms g = (sum(cos x) >= 2, -3 <= x_0 x_1 + x_2 <= 3). Kriging surrogates are trained on
n = 200 random linearly feasible samples; then _find_infill runs from 20 linearly feasible starts
and SciPy's minimize(method="SLSQP") runs from the same starts on the same EI (the optimizer's ei
and _ei_gradient), the same linear rows (_internal_scipy_linear_constraints) and the same
predicted constraints (_scipy_nonlinear_constraints(True)), with the search's options.
Times are wall-clock seconds of one thread each; the best EI counts successful, predicted-feasible
results only.

    source scripts/env.sh && /usr/bin/python3 bench/infill_search.py [--repeats 3]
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
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from oracles import scipy_slsqp_search  # noqa: E402
from problems import make_problem  # noqa: E402

import tarnwick.base.ego as ego  # noqa: E402

D, N_TRAIN, N_STARTS = 10, 200, 20
GOAL_SECONDS, GOAL_RATIO = 0.2, 10.0


def responses(x):
    f = np.sin(x).sum() + 0.1 * (x**2).sum() + 0.5 * x[0] * x[-1]
    return f, {"s": [x.sum()], "g": [np.cos(x).sum(), x[0] * x[1] + x[2]]}


def build_optimizer():
    def compute(v):
        f, c = responses(v["x"])
        return {"f": f, "s": c["s"][0], "g": np.array(c["g"])}

    prob = make_problem(
        inputs={"x": np.zeros(D)}, outputs={"f": 0.0, "s": 0.0, "g": [0.0, 0.0]}, compute=compute,
        design_vars=[("x", dict(lower=-2.0, upper=2.0, scaler=np.where(np.arange(D) % 2, -0.5, 2.0)))],
        objective_options=dict(scaler=3.0),
        constraints=[("s", dict(upper=4.0, linear=True)), ("g", dict(lower=[2.0, -3.0], upper=[1e30, 3.0]))],
    )
    prob.run_model()
    opt = ego.ego_optimizer(prob)
    opt._initialize_linear_constraints(opt._get_active_design_vector())
    return opt


def linearly_feasible(count, rng):
    out = []
    while len(out) < count:
        x = rng.uniform(-2.0, 2.0, D)
        if x.sum() <= 4.0:
            out.append(x)
    return np.array(out)


def scipy_search(opt, starts):
    """The best EI of SciPy's successful, predicted-feasible results."""
    return max((ei for success, feasible, ei, _, _ in scipy_slsqp_search(opt, starts) if success and feasible),
               default=-np.inf)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3, help="searches per side; the fastest counts")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        opt = build_optimizer()
        for x in linearly_feasible(N_TRAIN, rng):
            opt._record_evaluation(x, responses(x), "doe", save_history=False)
        opt.timing_start_time = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            opt._train_surrogates()
        starts = linearly_feasible(N_STARTS, rng)

        ours, theirs = [], []
        for _ in range(args.repeats):
            start = time.perf_counter()
            with contextlib.redirect_stdout(io.StringIO()):
                _, our_ei, used_slsqp, label = opt._find_infill(starts)
            ours.append(time.perf_counter() - start)
            start = time.perf_counter()
            their_ei = scipy_search(opt, starts)
            theirs.append(time.perf_counter() - start)
        os.chdir("/")

    ours_s, theirs_s = min(ours), min(theirs)
    ratio = theirs_s / ours_s
    print(f"infill search: {N_STARTS} starts, d={D}, n={N_TRAIN}, 2 nonlinear terms (fastest of {args.repeats})")
    print(f"  native search : {ours_s:.4f} s, best EI {our_ei:.6e} ({label}, SLSQP result: {used_slsqp})")
    print(f"  SciPy SLSQP   : {theirs_s:.4f} s, best EI {their_ei:.6e}")
    print(f"  speed-up {ratio:.1f}x (goal >= {GOAL_RATIO:g}x); time goal <= {GOAL_SECONDS} s: "
          f"{'met' if ours_s <= GOAL_SECONDS else 'MISSED'}; best EI no worse: "
          f"{'met' if our_ei >= their_ei * (1 - 1e-6) else 'MISSED'}")


if __name__ == "__main__":
    main()
