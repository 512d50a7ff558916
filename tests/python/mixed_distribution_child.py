"""A run whose design variables are one distributed and one not, under mpirun with the real OpenMDAO.

usage: mixed_distribution_child.py MODE   (in a working directory of its own; MODE: setup()'s mode, fwd, rev or auto)

x has three entries split across the processes (on four processes one holds none), y is held whole by every
process. Three linear constraints meet there: g = x (distributed, under the alias "g_cap"), s = 2 y (not
distributed) and h = sum(x) + y (not distributed, computed from a copy of all of x that every process takes
from the distributed output). In reverse mode, OpenMDAO 3.34's own total derivatives of these are wrong on
several processes. Rank 0 prints "RESULT", the design and the objective.
"""

import sys

import numpy as np
import openmdao.api as om
from mpi4py import MPI
from openmdao.utils.array_utils import evenly_distrib_idxs

from tarnwick.base.ego import ego_optimizer

N = 3
G_UPPER, S_UPPER, H_UPPER = 0.5, 0.4, 1.2


def shares(comm):
    sizes, offsets = evenly_distrib_idxs(comm.size, N)
    return sizes[comm.rank], offsets[comm.rank]


class Identity(om.ExplicitComponent):
    """g = x, each process its own entries."""

    def setup(self):
        size, _ = shares(self.comm)
        self.add_input("x", shape=size, distributed=True)
        self.add_output("g", shape=size, distributed=True)
        self.declare_partials("g", "x", rows=np.arange(size), cols=np.arange(size), val=1.0)

    def compute(self, inputs, outputs):
        outputs["g"] = inputs["x"]


def build(mode):
    size, _ = shares(MPI.COMM_WORLD)
    prob = om.Problem()
    model = prob.model
    model.add_subsystem("x_source", om.IndepVarComp("x", np.full(size, 0.1), distributed=True), promotes=["*"])
    model.add_subsystem("identity", Identity(), promotes=["*"])
    model.add_subsystem("double", om.ExecComp("s = 2.0 * y"), promotes=["*"])
    model.add_subsystem("total", om.ExecComp("h = sum(x_all) + y", x_all=np.zeros(N)), promotes=["h", "y"])
    model.add_subsystem("objective", om.ExecComp("f = sum((x_all - 0.7)**2) + (y - 1.0)**2", x_all=np.zeros(N)),
                        promotes=["f", "y"])
    model.connect("x", ["total.x_all", "objective.x_all"], src_indices=np.arange(N))
    model.add_design_var("x", lower=0.0, upper=1.0)
    model.add_design_var("y", lower=0.0, upper=1.0)
    model.add_objective("f")
    model.add_constraint("g", upper=G_UPPER, linear=True, alias="g_cap")
    model.add_constraint("s", upper=S_UPPER, linear=True)
    model.add_constraint("h", upper=H_UPPER, linear=True)
    prob.setup(mode=mode)
    return prob


if __name__ == "__main__":
    prob = build(sys.argv[1])
    x_opt, objective_opt = ego_optimizer(prob, n_doe=5, ego_n_iters=3, seed=1, n_multi_start=4).run()
    if MPI.COMM_WORLD.rank == 0:
        print(f"RESULT {np.asarray(x_opt).tolist()} {objective_opt}", flush=True)
