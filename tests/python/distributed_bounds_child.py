"""Distributed variables whose bounds and scalers each process declares for its
own entries, as OpenMDAO has it, under mpirun with the real OpenMDAO.

usage: distributed_bounds_child.py run MODE   (in a working directory of its own; MODE: setup()'s, fwd or rev)
       distributed_bounds_child.py faulty FAULT

run: z, a distributed design variable of 4 entries, and c and d, distributed
outputs of 6 entries, each declared with bounds (and z and c with scalers) that
differ entry by entry; on 6 processes two hold no entry of z. Two runs, each in
a folder named after the kind of c: "nonlinear", then "linear". Rank 0 prints
"RESULT", the kind, the design and the objective of each.

faulty: process 1 alone declares the objective with a negative scaler
(objective), d as an equality where the others give it lower bounds (equals),
c linear where the others do not (linear), or x with another upper bound
(upper); or every process declares as the objective an output of two entries
(pair) or the one entry it holds of a distributed output (share); or c has a
NaN upper bound at its entry 5 (nan) or its lower bound above its upper bound
at entry 3 (swapped), which only the process holding that entry declares. Every
process prints "RAISED", the kind and the text of the error it got.
"""

import sys

import numpy as np
import openmdao.api as om
from mpi4py import MPI
from openmdao.utils.array_utils import evenly_distrib_idxs

from tarnwick.base.ego import ego_optimizer

COMM = MPI.COMM_WORLD
Z_LOWER = np.array([-1.0, 0.0, 0.2, -0.5])
Z_UPPER = np.array([1.0, 0.5, 0.9, 2.0])
Z_REF = np.array([1.0, 2.0, 0.5, 4.0])
C_SLOPES = np.array([0.2, 0.4, 0.6, 0.8, 1.0, 1.6])
C_LOWER = np.array([0.04, -1.0, -2.0, -1.0, -1.0, -1.0])
C_UPPER = np.array([0.8, 1.0, 2.0, 1.0, 1.0, 0.3])  # c[5] <= 0.3 binds
C_SCALER = np.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
D_LOWER = np.array([-3.0, -2.5, -2.0, -1.5, -1.0, -0.5])


def share(entries):
    """This process's slice of a distributed value of that many entries."""
    sizes, offsets = evenly_distrib_idxs(COMM.size, entries)
    return slice(offsets[COMM.rank], offsets[COMM.rank] + sizes[COMM.rank])


def constraint_values(x, z_sum, linear):
    """All six entries of c and of d at the design x and the sum of z (which c takes in its nonlinear kind)."""
    c = C_SLOPES * (x[0] if linear else x[0] ** 2) + 0.5 * x[1] + (0.0 if linear else 0.1 * z_sum)
    return c, -c


class DistributedModel(om.ExplicitComponent):
    """c and d from x and the distributed z, each process computing its own entries."""

    def initialize(self):
        self.options.declare("linear", types=bool)

    def setup(self):
        self.z_entries, self.entries = share(4), share(6)
        self.add_input("x", val=np.zeros(2))
        self.add_input("z", shape=self.z_entries.stop - self.z_entries.start, distributed=True)
        self.add_output("z_sum", val=0.0)
        self.add_output("c", shape=self.entries.stop - self.entries.start, distributed=True)
        self.add_output("d", shape=self.entries.stop - self.entries.start, distributed=True)
        self.declare_partials(["c", "d"], "x")

    def compute(self, inputs, outputs):
        z_sum = np.concatenate(self.comm.allgather(inputs["z"])).sum()  # in entry order on any number of processes
        c, d = constraint_values(inputs["x"], z_sum, self.options["linear"])
        outputs["z_sum"] = z_sum
        outputs["c"], outputs["d"] = c[self.entries], d[self.entries]

    def compute_partials(self, inputs, partials):
        slopes = C_SLOPES[self.entries] * (1.0 if self.options["linear"] else 2.0 * inputs["x"][0])
        partials["c", "x"] = np.column_stack([slopes, np.full(len(slopes), 0.5)])
        partials["d", "x"] = -partials["c", "x"]


def build(linear, fault=None, mode="auto"):
    alone = COMM.rank == 1  # the process that declares otherwise
    prob = om.Problem()
    z = prob.model.add_subsystem("z_source", om.IndepVarComp(), promotes=["*"])
    z.add_output("z", val=np.full(share(4).stop - share(4).start, 0.3), distributed=True)
    z.add_output("share", val=1.0, distributed=True)
    prob.model.add_subsystem("model", DistributedModel(linear=linear), promotes=["*"])
    prob.model.add_subsystem("objective", om.ExecComp(["f = (x[0] - 0.7)**2 + (x[1] - 0.2)**2 + (z_sum - 1.0)**2",
                                                       "pair = 2.0 * x"], x=np.zeros(2), pair=np.zeros(2)),
                             promotes=["*"])
    prob.model.add_design_var("x", lower=0.0, upper=2.0 if fault == "upper" and alone else 1.0)
    prob.model.add_design_var("z", lower=Z_LOWER[share(4)], upper=Z_UPPER[share(4)], ref=Z_REF[share(4)])
    prob.model.add_objective(fault if fault in ("pair", "share") else "f",
                             scaler=-1.0 if fault == "objective" and alone else None)
    c_lower, c_upper = C_LOWER.copy(), C_UPPER.copy()
    if fault == "nan":
        c_upper[5] = np.nan
    if fault == "swapped":
        c_lower[3] = 1.5
    prob.model.add_constraint("c", lower=c_lower[share(6)], upper=c_upper[share(6)], scaler=C_SCALER[share(6)],
                              linear=linear or (fault == "linear" and alone))
    if fault == "equals" and alone:
        prob.model.add_constraint("d", equals=D_LOWER[share(6)])
    else:
        prob.model.add_constraint("d", lower=D_LOWER[share(6)])
    prob.setup(mode=mode)
    return prob


def run(kind, mode):
    prob = build(kind == "linear", mode=mode)
    prob.set_val("x", [0.1, 0.1])
    x_opt, objective_opt = ego_optimizer(prob, n_doe=6, ego_n_iters=3, seed=3, n_multi_start=4).run()
    if COMM.rank == 0:
        print(f"RESULT {kind} {np.asarray(x_opt).tolist()} {objective_opt}", flush=True)


def faulty(fault):
    try:
        ego_optimizer(build(False, fault))
    except Exception as error:  # every process must get here
        print(f"RAISED {type(error).__name__} {error}", flush=True)


if __name__ == "__main__":
    import os

    if sys.argv[1] == "faulty":
        faulty(sys.argv[2])
    else:
        for kind in ["nonlinear", "linear"]:
            if COMM.rank == 0:
                os.mkdir(kind)
            COMM.barrier()
            os.chdir(kind)
            run(kind, sys.argv[2])
            os.chdir("..")
