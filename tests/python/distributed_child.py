"""Runs whose constraint is a distributed output, under mpirun with the real OpenMDAO.

usage: distributed_child.py MODE   (in a working directory of its own; MODE: setup()'s mode, fwd or rev)

g has six entries, split across the processes; g <= 1 binds on its last entry,
so a driver that sees only one process's share can return a design that breaks
it. Three runs, each in a folder named after its kind: "nonlinear", "linear"
(g declared linear=True: its derivatives are taken in MODE with respect to x,
which is not distributed), and "matrix" (g nonlinear, and a distributed design
variable w of five rows of two entries, split by rows across the processes,
adds sum((w - 0.3)**2) to the objective). Rank 0 prints "RESULT", the kind,
the design and the objective of each.
"""

import os
import sys

import numpy as np
import openmdao.api as om
from mpi4py import MPI
from openmdao.utils.array_utils import evenly_distrib_idxs

from tarnwick.base.ego import ego_optimizer

SLOPES = np.array([0.2, 0.4, 0.6, 0.8, 1.0, 1.6])  # of g[i] in x[0]
W_ROWS = 5


def constraint_values(x, linear):
    """All six entries of g at the design x."""
    return SLOPES * (x[0] if linear else x[0] ** 2) + 0.5 * x[1]


class DistributedConstraint(om.ExplicitComponent):
    """g, each process computing its own entries."""

    def initialize(self):
        self.options.declare("linear", types=bool)

    def setup(self):
        sizes, offsets = evenly_distrib_idxs(self.comm.size, len(SLOPES))
        self.entries = slice(offsets[self.comm.rank], offsets[self.comm.rank] + sizes[self.comm.rank])
        self.add_input("x", val=np.zeros(2))
        self.add_output("g", shape=sizes[self.comm.rank], distributed=True)
        self.declare_partials("g", "x")

    def compute(self, inputs, outputs):
        outputs["g"] = constraint_values(inputs["x"], self.options["linear"])[self.entries]

    def compute_partials(self, inputs, partials):
        slopes = SLOPES[self.entries]
        x0 = inputs["x"][0]
        partials["g", "x"] = np.column_stack([slopes if self.options["linear"] else 2.0 * slopes * x0,
                                              np.full(len(slopes), 0.5)])


class RowSquares(om.ExplicitComponent):
    """s[i] = sum((w[i] - 0.3)**2) for the rows of w this process holds."""

    def setup(self):
        rows = evenly_distrib_idxs(self.comm.size, W_ROWS)[0][self.comm.rank]
        self.add_input("w", shape=(rows, 2), distributed=True)
        self.add_output("s", shape=rows, distributed=True)

    def compute(self, inputs, outputs):
        outputs["s"] = ((inputs["w"] - 0.3) ** 2).sum(axis=1)


def run(kind, mode):
    linear = kind == "linear"
    prob = om.Problem()
    if kind == "matrix":
        objective = om.ExecComp("f = -3.0 * x[0] - x[1] + sum(s)", x=np.zeros(2), s=np.zeros(W_ROWS))
    else:
        objective = om.ExecComp("f = -3.0 * x[0] - x[1]", x=np.zeros(2))
    prob.model.add_subsystem("objective", objective, promotes=["f", "x"])
    prob.model.add_subsystem("constraint", DistributedConstraint(linear=linear), promotes=["*"])
    if kind == "matrix":
        rows = evenly_distrib_idxs(MPI.COMM_WORLD.size, W_ROWS)[0][MPI.COMM_WORLD.rank]
        prob.model.add_subsystem("w_source", om.IndepVarComp("w", val=np.full((rows, 2), 0.6), distributed=True),
                                 promotes=["*"])
        prob.model.add_subsystem("squares", RowSquares(), promotes=["*"])
        prob.model.connect("s", "objective.s", src_indices=np.arange(W_ROWS))
        prob.model.add_design_var("w", lower=0.0, upper=1.0)
    prob.model.add_design_var("x", lower=0.0, upper=1.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("g", upper=1.0, linear=linear)
    prob.setup(mode=mode)
    prob.set_val("x", [0.1, 0.1])
    x_opt, objective_opt = ego_optimizer(prob, n_doe=5, ego_n_iters=3, seed=2, n_multi_start=4).run()
    if MPI.COMM_WORLD.rank == 0:
        print(f"RESULT {kind} {np.asarray(x_opt).tolist()} {objective_opt}", flush=True)


if __name__ == "__main__":
    for kind in ["nonlinear", "linear", "matrix"]:
        if MPI.COMM_WORLD.rank == 0:
            os.mkdir(kind)
        MPI.COMM_WORLD.barrier()
        os.chdir(kind)
        run(kind, sys.argv[1])
        os.chdir("..")
