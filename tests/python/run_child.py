"""A whole run in a process of its own, for the tests that kill it, interrupt it or refuse its history file.

usage: run_child.py MODE [ARG]  (in the working directory the run uses)
  long              a run of many iterations that never stops early
  interrupt RANK    under mpirun: KeyboardInterrupt on rank RANK in its ninth model evaluation
  interrupt-print   under mpirun: KeyboardInterrupt on rank 0 while it prints the first start-point line
  short             a run without iterations
  train N           a run whose first Kriging training takes many seconds: it reuses a saved DOE of N samples
                    (written here); rank 0 prints "PID <its process id>" first
  doe N [K]         a run with n_doe=N and one iteration, on a problem without linear constraints; with K, rank 0
                    ends (exit status 3) after K DOE analyses; rank 0 prints "DOE <its designs>" last
"""

import json
import os
import sys
import time

import numpy as np
from mpi4py import MPI

from problems import make_problem, wide_problem, write_saved_doe
from tarnwick.base.ego import ego_optimizer

RANK = MPI.COMM_WORLD.rank
mode = sys.argv[1]
analyses = 0


def compute(v):
    global analyses
    analyses += 1
    if mode == "interrupt" and RANK == int(sys.argv[2]) and analyses == 9:
        raise KeyboardInterrupt
    if mode == "long":
        time.sleep(0.05)  # an analysis that takes a while, so that a kill lands anywhere
    x = v["x"]
    return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2, "g": x[0] + x[1], "h": x[1] - x[0] ** 2}


class InterruptingStdout:
    def __init__(self, out):
        self.out = out

    def write(self, text):
        if text.startswith("EGO:INFO Generating 4 conditional-transform"):
            raise KeyboardInterrupt
        return self.out.write(text)

    def flush(self):
        self.out.flush()


if mode == "train":
    if RANK == 0:
        print(f"PID {os.getpid()}", flush=True)
        write_saved_doe(int(sys.argv[2]))
    opt = ego_optimizer(wide_problem(), n_doe=int(sys.argv[2]), ego_n_iters=1, seed=1, n_multi_start=4)
    opt.run()
    print("RESULT", flush=True)
    sys.exit(0)


def doe_compute(v):
    global analyses
    analyses += 1
    if len(sys.argv) > 3 and analyses == int(sys.argv[3]) + 2 and RANK == 0:  # the baseline, then K DOE analyses
        sys.stdout.flush()
        os._exit(3)  # mpirun then ends the other processes
    x = v["x"]
    return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2, "h": x[1] - x[0] ** 2}


if mode == "doe":
    prob = make_problem(inputs={"x": [0.0, 0.0]}, outputs={"f": 0.0, "h": 0.0}, compute=doe_compute,
                        design_vars=[("x", dict(lower=-1.0, upper=3.0))], constraints=[("h", dict(upper=1.0))])
    opt = ego_optimizer(prob, n_doe=int(sys.argv[2]), ego_n_iters=1, seed=3, n_multi_start=4)
    opt.run()
    if RANK == 0:
        print(f"DOE {json.dumps(opt.doe_x.tolist())}", flush=True)
    sys.exit(0)

prob = make_problem(inputs={"x": [0.0, 0.0]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
                    design_vars=[("x", dict(lower=-1.0, upper=3.0))],
                    constraints=[("g", dict(upper=2.0, linear=True)), ("h", dict(upper=1.0))])
iterations = {"long": 20, "short": 0}.get(mode, 5)
opt = ego_optimizer(prob, n_doe=6, ego_n_iters=iterations, seed=3, n_multi_start=4, ego_tol=0.0)
if mode == "interrupt-print" and RANK == 0:
    sys.stdout = InterruptingStdout(sys.stdout)
x_opt, objective_opt = opt.run()
print(f"RESULT {np.asarray(x_opt).tolist()} {objective_opt}", flush=True)
