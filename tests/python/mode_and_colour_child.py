"""Problems whose linear constraints OpenMDAO's compute_totals reads in another mode than the entry counts give, or
with parallel derivative colours on the solves of its mode, under mpirun with the real OpenMDAO.

usage: mode_and_colour_child.py CASE   (in a working directory of its own)

CASE:
  distributed-rows          y = A x, a distributed linear output (2 design entries, 4 rows); the driver is
                            ScipyOptimizeDriver, which supports linear constraints: compute_totals takes the mode the
                            set-up resolved (reverse), where the entry counts give forward
  distributed-intermediate  g = y - 2 y[::-1], not distributed, reads all of the distributed y = x; the same driver
  distributed-design        a distributed design variable of 3 entries and a distributed linear output of one entry;
                            a driver of the user's own that supports linear constraints: forward mode by the set-up,
                            reverse by the entry counts
  colour-rev                two linear constraints in the branches of a ParallelGroup, both with
                            parallel_deriv_color, in reverse mode
  colour-fwd                two design variables, each feeding one branch of a ParallelGroup, both with
                            parallel_deriv_color, in forward mode

Each case runs three times, each in a folder of its own: "plain" (no driver line, no colours), "declared" (with them)
and "aliased" (with them, every linear constraint under an alias). Before each run every process prints "RUN" and the
variant; then rank 0 prints "RESULT" and "MATRIX" (see children.run_and_print), or every process "ERROR".
"""

import os
import sys

import numpy as np
import openmdao.api as om
from mpi4py import MPI
from openmdao.core.driver import Driver
from openmdao.utils.array_utils import evenly_distrib_idxs

from children import run_and_print

ROWS = np.array([[1.0, 2.0], [3.0, -1.0], [-2.0, 1.0], [0.5, 0.5]])
_draws = np.random.default_rng(5)
M1, M2 = _draws.uniform(-1, 1, (3, 9)), _draws.uniform(-1, 1, (3, 9))


class LinearDriver(Driver):
    """A driver that takes linear constraints and distributed design variables, as pyOptSparseDriver does."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.supports["linear_constraints"] = True
        self.supports["distributed_design_vars"] = True


class DistributedRows(om.ExplicitComponent):
    """y = matrix x, each process computing its share of the rows; x is not distributed."""

    def initialize(self):
        self.options.declare("matrix")

    def setup(self):
        matrix = self.options["matrix"]
        sizes, offsets = evenly_distrib_idxs(self.comm.size, matrix.shape[0])
        self.rows = matrix[offsets[self.comm.rank]:offsets[self.comm.rank] + sizes[self.comm.rank]]
        self.add_input("x", np.zeros(matrix.shape[1]))
        self.add_output("y", np.zeros(len(self.rows)), distributed=True)
        self.declare_partials("y", "x", val=self.rows)

    def compute(self, inputs, outputs):
        outputs["y"] = self.rows @ inputs["x"]


class FirstEntry(om.ExplicitComponent):
    """h = 2 x[0] - 0.1, distributed: the one entry lies with the process that holds x[0]."""

    def setup(self):
        sizes, _ = evenly_distrib_idxs(self.comm.size, 3)
        self.holds_first = self.comm.rank == 0
        self.add_input("x", np.zeros(sizes[self.comm.rank]), distributed=True)
        self.add_output("h", np.zeros(1 if self.holds_first else 0), distributed=True)
        if self.holds_first:
            self.declare_partials("h", "x", rows=[0], cols=[0], val=2.0)

    def compute(self, inputs, outputs):
        if self.holds_first:
            outputs["h"] = 2.0 * inputs["x"][:1] - 0.1


class Rows(om.ExplicitComponent):
    """g = matrix x - 0.1, exact partials."""

    def initialize(self):
        self.options.declare("matrix")

    def setup(self):
        matrix = self.options["matrix"]
        self.add_input("x", np.zeros(matrix.shape[1]))
        self.add_output("g", np.zeros(matrix.shape[0]))
        self.declare_partials("g", "x", val=matrix)

    def compute(self, inputs, outputs):
        outputs["g"] = self.options["matrix"] @ inputs["x"] - 0.1


def build(case, declared, aliased):
    """The problem, set up; its linear constraints are declared by `constrain(name, **bounds)`."""
    prob = om.Problem()
    model = prob.model

    def constrain(name, **options):
        if aliased:
            options["alias"] = name.replace(".", "_") + "_lin"
        model.add_constraint(name, linear=True, **options)

    mode, driver = "auto", om.ScipyOptimizeDriver
    if case == "distributed-rows":
        model.add_subsystem("ivc", om.IndepVarComp("x", np.array([0.2, 0.3])), promotes=["*"])
        model.add_subsystem("rows", DistributedRows(matrix=ROWS), promotes=["*"])
        model.add_subsystem("obj", om.ExecComp("f = (x[0] - 0.7)**2 + (x[1] - 0.1)**2", x=np.zeros(2)),
                            promotes=["*"])
        model.add_design_var("x", lower=-1.0, upper=1.0)
        model.add_objective("f")
        constrain("y", upper=1.5)
    elif case == "distributed-intermediate":
        model.add_subsystem("ivc", om.IndepVarComp("x", np.full(4, 0.5)), promotes=["*"])
        model.add_subsystem("spread", DistributedRows(matrix=np.eye(4)), promotes_inputs=["x"])
        model.add_subsystem("mix", om.ExecComp("g = y - 2*y[::-1]", y=np.zeros(4), g=np.zeros(4)))
        model.connect("spread.y", "mix.y", src_indices=np.arange(4))
        model.add_subsystem("obj", om.ExecComp("f = sum((x - 1.0)**2)", x=np.zeros(4)), promotes=["*"])
        model.add_design_var("x", lower=0.0, upper=2.0)
        model.add_objective("f")
        constrain("mix.g", upper=1.0)
    elif case == "distributed-design":
        sizes, _ = evenly_distrib_idxs(MPI.COMM_WORLD.size, 3)
        ivc = model.add_subsystem("ivc", om.IndepVarComp())
        ivc.add_output("x", np.full(sizes[MPI.COMM_WORLD.rank], 0.5), distributed=True)
        model.add_subsystem("first", FirstEntry())
        model.connect("ivc.x", "first.x")
        model.add_subsystem("obj", om.ExecComp(["f = (x[0] - 0.7)**2 + (x[1] - 0.2)**2 + (x[2] - 0.9)**2",
                                                "c1 = x[0] + x[1]**2", "c2 = x[1]*x[2]"], x=np.zeros(3)))
        model.connect("ivc.x", "obj.x", src_indices=np.arange(3))
        model.add_design_var("ivc.x", lower=0.0, upper=1.0)
        model.add_objective("obj.f")
        model.add_constraint("obj.c1", upper=0.6)
        model.add_constraint("obj.c2", upper=0.25)
        constrain("first.h", upper=0.9)
        driver = LinearDriver
    elif case in ("colour-rev", "colour-fwd"):
        colour, driver = ("pd" if declared else None), None
        ivc = model.add_subsystem("ivc", om.IndepVarComp(), promotes=["*"])
        par = model.add_subsystem("par", om.ParallelGroup())
        par.add_subsystem("b1", Rows(matrix=M1 if case == "colour-rev" else M1[:, :4]))
        par.add_subsystem("b2", Rows(matrix=M2 if case == "colour-rev" else M2[:, :4]))
        if case == "colour-rev":
            mode = "rev"
            ivc.add_output("x", np.zeros(9))
            model.connect("x", ["par.b1.x", "par.b2.x"])
            model.add_subsystem("obj", om.ExecComp(["f = sum((x-0.3)**2) + 0.2*sum(cos(3*x))", "c = x[0]*x[1]"],
                                                   x=np.zeros(9)), promotes=["*"])
            model.add_design_var("x", lower=-1.0, upper=1.0)
            constrain("par.b1.g", lower=[-0.5, -1e30, -0.4], upper=[0.5, 0.6, 1e30], parallel_deriv_color=colour)
            constrain("par.b2.g", equals=[0.1, -0.1, 0.2], parallel_deriv_color=colour)
        else:
            mode = "fwd"
            ivc.add_output("x1", np.zeros(4))
            ivc.add_output("x2", np.zeros(4))
            model.connect("x1", "par.b1.x")
            model.connect("x2", "par.b2.x")
            model.add_subsystem("obj", om.ExecComp(["f = sum((x1-0.3)**2) + sum((x2+0.2)**2) + 0.2*sum(cos(3*x1))",
                                                    "c = x1[0]*x2[1]"], x1=np.zeros(4), x2=np.zeros(4)),
                                promotes=["*"])
            model.add_design_var("x1", lower=-1.0, upper=1.0, parallel_deriv_color=colour)
            model.add_design_var("x2", lower=-1.0, upper=1.0, parallel_deriv_color=colour)
            constrain("par.b1.g", lower=-0.3, upper=0.2)
            constrain("par.b2.g", upper=[0.0, 0.1, -0.1])
        model.add_objective("f")
        model.add_constraint("c", upper=0.3)
    if declared and driver:
        prob.driver = driver()
    prob.setup(mode=mode)
    return prob


case = sys.argv[1]
home = os.getcwd()
for variant in ("plain", "declared", "aliased"):
    folder = os.path.join(home, variant)
    os.makedirs(folder, exist_ok=True)
    os.chdir(folder)
    print(f"RUN {variant}", flush=True)
    run_and_print(build(case, variant != "plain", variant == "aliased"), n_doe=5, ego_n_iters=3, seed=1)
