#!/usr/bin/python3
"""How the scale of the objective changes whole runs, and what a declared scaler gives back.

The problem is Branin's function, unconstrained (minimum 0.397887), on the box [-5, 10] x [0, 15] from the start
(2.5, 7.5), as the Branin problem of bench/sample_efficiency.py without its disc constraint; n_doe 10,
ego_n_iters 20, the other controls at their defaults, seeds 0, 1 and 2, each run on one process in a new temporary
folder. The model's objective is Branin's function times a factor, declared with or without a scaler:

  unit scale, times 1e6, times 1e9, times 1e9 with scaler=1e-9, times 1e9 with scaler=1e-12

Printed per set-up: the objective each run returns, divided by the factor (in Branin's own units), and the
analyses each run made, marked "low EI" where the low-EI stop ended the run before its budget (31 analyses: the
baseline, 10 DOE designs, 20 infill designs).

    source scripts/env.sh && /usr/bin/python3 bench/objective_scale.py [--seeds 3]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402

from sample_efficiency import branin_value, make_problem, run_in_new_folder  # noqa: E402

# (what is printed, the factor, the objective's scaler or None)
SETUPS = [("unit scale", 1.0, None), ("times 1e6", 1e6, None), ("times 1e9", 1e9, None),
          ("times 1e9, scaler=1e-9", 1e9, 1e-9), ("times 1e9, scaler=1e-12", 1e9, 1e-12)]


def scaled_branin(factor, scaler):
    def compute(v):
        x1, x2 = v["x"]
        return {"f": factor * branin_value(x1, x2)}

    return make_problem(inputs={"x": [2.5, 7.5]}, outputs={"f": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=[-5.0, 0.0], upper=[10.0, 15.0]))],
                        objective_options=None if scaler is None else dict(scaler=scaler))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args()
    print("Branin's function (minimum 0.397887) on [-5, 10] x [0, 15] from (2.5, 7.5), n_doe = 10, ego_n_iters = 20")
    for label, factor, scaler in SETUPS:
        ends, counts = [], []
        for seed in range(args.seeds):
            run = run_in_new_folder(scaled_branin(factor, scaler), n_doe=10, ego_n_iters=20, seed=seed)
            ends.append(f"{run.objective / factor:.6g}" if run.error is None else f"raised {run.error!r}")
            counts.append(f"{len(run.records)}{' low EI' if run.stopped_on_low_ei else ''}")
        print(f"  {label}: final objectives / factor: {', '.join(ends)} (analyses: {', '.join(counts)})")


if __name__ == "__main__":
    main()
