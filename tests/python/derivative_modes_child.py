"""A run whose linear constraints come from a component that gives only one mode's products, and whose objective
comes from a component that only the objective reads, under mpirun.

usage: derivative_modes_child.py SETUP_MODE PRODUCTS PARTIALS   (in a working directory of its own)

  SETUP_MODE  setup()'s mode: fwd, rev or auto
  PRODUCTS    the mode whose products the constraint component gives, as a matrix-free component of OpenMDAO does
              when its problem is set up in that mode ("exact": partials from compute_partials instead, the only
              kind the OpenMDAO stand-in has)
  PARTIALS    how the component that only the objective reads gives its partials: fd, cs, or "raise"
              (compute_partials raises, as a wrapped code with no derivatives does)

g = B x <= [0.5, 0.3] is linear; f = far(x) + near(x), where `far` has PARTIALS and `near` exact partials; both
count their analyses. Rank 0 prints "RESULT", the design and the objective, "MATRIX" and the affine model's matrix
as JSON, "COUNTS" and the analyses of far and near; or every rank prints "ERROR" and the error.
"""

import sys

import numpy as np
import openmdao.api as om
from mpi4py import MPI

from children import run_and_print

B = np.array([[1.0, 2.0, -1.0], [0.5, -1.0, 1.0]])
TARGET = np.array([0.8, 0.4, -0.6])


class OneModeRows(om.ExplicitComponent):
    """g = B x, matrix-free: the products of one mode only, the others left at zero."""

    def __init__(self, products):
        super().__init__()
        self.products = products

    def setup(self):
        self.add_input("x", np.zeros(3))
        self.add_output("g", np.zeros(2))

    def compute(self, inputs, outputs):
        outputs["g"] = B @ inputs["x"]

    def compute_jacvec_product(self, inputs, d_inputs, d_outputs, mode):
        if mode != self.products or "x" not in d_inputs:
            return
        if mode == "fwd":
            d_outputs["g"] += B @ d_inputs["x"]
        else:
            d_inputs["x"] += B.T @ d_outputs["g"]


class ExactRows(om.ExplicitComponent):
    """g = B x with exact partials."""

    def setup(self):
        self.add_input("x", np.zeros(3))
        self.add_output("g", np.zeros(2))
        self.declare_partials("g", "x")

    def compute(self, inputs, outputs):
        outputs["g"] = B @ inputs["x"]

    def compute_partials(self, inputs, partials):
        partials["g", "x"] = B


class Term(om.ExplicitComponent):
    """One term of the objective, counting its analyses: `far` the quadratic a, `near` the wave b."""

    def __init__(self, partials):
        super().__init__()
        self.partials = partials
        self.analyses = 0

    def setup(self):
        self.add_input("x", np.zeros(3))
        self.out = "a" if self.name == "far" else "b"
        self.add_output(self.out, 0.0)
        self.declare_partials(self.out, "x", method="exact" if self.partials in ("exact", "raise") else self.partials)

    def compute(self, inputs, outputs):
        self.analyses += 1
        x = inputs["x"]
        if self.name == "far":
            outputs["a"] = np.sum((x - TARGET) ** 2)
        else:
            outputs["b"] = 0.2 * np.sin(4 * x[0])

    def compute_partials(self, inputs, partials):
        if self.partials == "raise":
            raise RuntimeError("this code has no derivatives")
        x = inputs["x"]
        partials[self.out, "x"] = 2 * (x - TARGET) if self.name == "far" else [0.8 * np.cos(4 * x[0]), 0.0, 0.0]


setup_mode, products, partials = sys.argv[1:4]
prob = om.Problem()
model = prob.model
model.add_subsystem("rows", ExactRows() if products == "exact" else OneModeRows(products), promotes=["*"])
far = model.add_subsystem("far", Term(partials), promotes=["*"])
near = model.add_subsystem("near", Term("exact"), promotes=["*"])
model.add_subsystem("sum", om.ExecComp("f = a + b"), promotes=["*"])
model.add_design_var("x", lower=-1.0, upper=1.0)
model.add_objective("f")
model.add_constraint("g", upper=[0.5, 0.3], linear=True)
prob.setup(mode=setup_mode)
prob.set_val("x", [0.0, 0.0, 0.0])
if run_and_print(prob, n_doe=6, ego_n_iters=3, seed=0, n_multi_start=4) and MPI.COMM_WORLD.rank == 0:
    print(f"COUNTS {far.analyses} {near.analyses}", flush=True)
