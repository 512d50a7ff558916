#!/usr/bin/python3
"""What the affine model of the linear constraints costs in analyses of a component they do not read.

The problem: x of N entries on [-1, 1] (30 by default), the linear constraint g = sum(x) <= 1 from a component with
exact partials, and the objective f = a + b, where `far` computes a = sum((x - 0.3)^2) with finite-difference
partials and `near` computes b = 0.1 x0 with exact partials. Only the objective reads far and near, and both run in
every analysis; each counts its analyses. n_doe 10, one iteration. Each set-up runs under mpirun on 1 and 3
processes, in setup()'s modes fwd and rev, and with the real OpenMDAO once more with a distributed output in the
model (an independent output of one entry per process that nothing reads).

Printed per run: the analyses of far and of near, and their difference, the analyses that the affine model cost.

    source scripts/env.sh && /usr/bin/python3 bench/linearization_cost.py [--entries 30]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile


def child(entries, mode, distributed):
    import numpy as np
    import openmdao.api as om
    from mpi4py import MPI

    from tarnwick.base.ego import ego_optimizer

    class Term(om.ExplicitComponent):
        def __init__(self, method):
            super().__init__()
            self.method, self.analyses = method, 0

        def setup(self):
            self.out = "a" if self.method == "fd" else "b"
            self.add_input("x", np.zeros(entries))
            self.add_output(self.out, 0.0)
            self.declare_partials(self.out, "x", method=self.method)

        def compute(self, inputs, outputs):
            self.analyses += 1
            x = inputs["x"]
            outputs[self.out] = np.sum((x - 0.3) ** 2) if self.method == "fd" else 0.1 * x[0]

        def compute_partials(self, inputs, partials):
            if self.method == "exact":
                partials["b", "x"] = np.eye(1, entries)[0] * 0.1

    prob = om.Problem()
    model = prob.model
    model.add_subsystem("sum", om.ExecComp("g = sum(x)", x=np.zeros(entries), has_diag_partials=False),
                        promotes=["*"])
    far = model.add_subsystem("far", Term("fd"), promotes=["*"])
    near = model.add_subsystem("near", Term("exact"), promotes=["*"])
    model.add_subsystem("objective", om.ExecComp("f = a + b"), promotes=["*"])
    if distributed:
        model.add_subsystem("spread", om.IndepVarComp("d", np.zeros(1), distributed=True))
    model.add_design_var("x", lower=-1.0, upper=1.0)
    model.add_objective("f")
    model.add_constraint("g", upper=1.0, linear=True)
    prob.setup(mode=mode)
    ego_optimizer(prob, n_doe=10, ego_n_iters=1, seed=0, n_multi_start=4).run()
    if MPI.COMM_WORLD.rank == 0:
        print("COUNTS " + json.dumps([far.analyses, near.analyses]), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=30)
    args = parser.parse_args()
    import openmdao

    stand_in = getattr(openmdao, "IS_STAND_IN", False)
    print(f"OpenMDAO: {'stand-in' if stand_in else openmdao.__version__}; {args.entries} design entries")
    print(f"{'mode':5} {'processes':>9} {'distributed':>11} {'far':>5} {'near':>5} {'extra':>5}")
    for distributed in (False,) if stand_in else (False, True):  # the stand-in has no distributed variables
        for mode in ("fwd", "rev"):
            for processes in (1, 3):
                with tempfile.TemporaryDirectory() as folder:
                    done = subprocess.run(
                        ["mpirun", "--oversubscribe", "-np", str(processes), sys.executable, os.path.abspath(__file__),
                         "--child", str(args.entries), mode, str(int(distributed))],
                        cwd=folder, capture_output=True, text=True)
                counts = [line for line in done.stdout.splitlines() if line.startswith("COUNTS ")]
                if done.returncode or not counts:
                    print(done.stdout[-2000:], done.stderr[-2000:])
                    raise SystemExit(f"the run in {mode} mode on {processes} processes failed")
                far, near = json.loads(counts[0][len("COUNTS "):])
                print(f"{mode:5} {processes:>9} {'yes' if distributed else 'no':>11} {far:>5} {near:>5} "
                      f"{far - near:>5}", flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1")
    else:
        main()
