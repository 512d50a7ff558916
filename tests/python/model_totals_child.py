"""Runs whose linear constraints' derivatives come from models users write, under mpirun with the real OpenMDAO.

usage: model_totals_child.py KIND MODE   (in a working directory of its own; MODE: setup()'s mode)

KIND:
  approx    the model approximates its totals as a whole (approx_totals, finite differences): the usual
            wrapping of an external code that gives no partials; g = x0 + 2*x1 <= 1.5 is linear
  coupled   y and z coupled with a factor 0.9, converged tightly by NonlinearBlockGS, their derivatives by
            LinearBlockGS at its defaults, which stops after 10 iterations, short of the exact solution;
            y and z are linear constraints
  krylov    y = x + 0.5 z and z = w + 0.3 y, two ExecComps converged tightly by NonlinearBlockGS, their
            derivatives by ScipyKrylov at atol = rtol = 1e-14: exact up to rounding; y and z are linear constraints
  absolute  the linear constraint declared by the absolute name "c.z" of an input promoted as "z"
  absolute-objective  the objective declared so, by "c.z"
  discrete  a discrete design variable n, which scales the objective
  rank1     g's partials fail on process 1 only, after the baseline: the job ends

Rank 0 prints "RESULT", the design and the objective, then "MATRIX" and the affine model's matrix as JSON; or
"ERROR" and the error (every rank prints its own "ERROR" line).
"""

import sys

import openmdao.api as om
from mpi4py import MPI

from children import run_and_print


class Coupling(om.ExplicitComponent):
    """out = 0.9 * other + slope * design."""

    def initialize(self):
        self.options.declare("names", types=tuple)
        self.options.declare("slope", types=float)

    def setup(self):
        out, other, design = self.options["names"]
        self.add_input(other, 0.0)
        self.add_input(design, 0.5)
        self.add_output(out, 0.0)
        self.declare_partials(out, [other, design])

    def compute(self, inputs, outputs):
        out, other, design = self.options["names"]
        outputs[out] = 0.9 * inputs[other] + self.options["slope"] * inputs[design]

    def compute_partials(self, inputs, partials):
        out, other, design = self.options["names"]
        partials[out, other] = 0.9
        partials[out, design] = self.options["slope"]


class Shape(om.ExplicitComponent):
    """f, g = x + 2*w and h = x*w + z with exact partials, which process 1 cannot give."""

    def setup(self):
        for name in ("x", "w"):
            self.add_input(name, 0.5)
        self.add_input("z", 0.1)
        for name in ("f", "g", "h"):
            self.add_output(name, 0.0)
        self.declare_partials("*", "*")

    def compute(self, inputs, outputs):
        x, w, z = inputs["x"], inputs["w"], inputs["z"]
        outputs["f"] = (x - 0.3) ** 2 + (w - 0.6) ** 2
        outputs["g"] = x + 2 * w
        outputs["h"] = x * w + z

    def compute_partials(self, inputs, partials):
        if MPI.COMM_WORLD.rank == 1:
            raise om.AnalysisError("the adjoint diverged on process 1")
        x, w = inputs["x"], inputs["w"]
        partials["f", "x"], partials["f", "w"] = 2 * (x - 0.3), 2 * (w - 0.6)
        partials["g", "x"], partials["g", "w"] = 1.0, 2.0
        partials["h", "x"], partials["h", "w"], partials["h", "z"] = w, x, 1.0


class Scaled(om.ExplicitComponent):
    """f = n * ((x - 0.3)**2 + (w - 0.6)**2), n discrete."""

    def setup(self):
        self.add_input("x", 0.5)
        self.add_input("w", 0.5)
        self.add_discrete_input("n", 1)
        self.add_output("f", 0.0)

    def compute(self, inputs, outputs, discrete_inputs, discrete_outputs):
        outputs["f"] = discrete_inputs["n"] * ((inputs["x"] - 0.3) ** 2 + (inputs["w"] - 0.6) ** 2)


def build(kind):
    prob = om.Problem()
    model = prob.model
    model.add_design_var("x", lower=0.0, upper=1.0)
    model.add_design_var("w", lower=0.0, upper=1.0)
    model.add_objective("c.z" if kind == "absolute-objective" else "f")
    if kind in ("coupled", "krylov"):
        cycle = model.add_subsystem("cycle", om.Group(), promotes=["*"])
        if kind == "coupled":
            cycle.add_subsystem("a", Coupling(names=("y", "z", "x"), slope=2.0), promotes=["*"])
            cycle.add_subsystem("b", Coupling(names=("z", "y", "w"), slope=0.5), promotes=["*"])
            cycle.linear_solver = om.LinearBlockGS()
        else:
            cycle.add_subsystem("a", om.ExecComp("y = x + 0.5*z", x=0.5), promotes=["*"])
            cycle.add_subsystem("b", om.ExecComp("z = w + 0.3*y", w=0.5), promotes=["*"])
            cycle.linear_solver = om.ScipyKrylov(atol=1e-14, rtol=1e-14)
        cycle.nonlinear_solver = om.NonlinearBlockGS(atol=1e-14, rtol=1e-14, maxiter=1000)
        model.add_subsystem("objective", om.ExecComp("f = (x - 0.3)**2 + (w - 0.2)**2", x=0.5, w=0.5),
                            promotes=["*"])
        bound = 40.0 if kind == "coupled" else 0.4  # krylov: y binds at the optimum, so the last digits count
        model.add_constraint("y", upper=bound, linear=True)
        model.add_constraint("z", upper=bound, linear=True)
    elif kind == "discrete":
        model.add_subsystem("c", Scaled(), promotes=["*"])
        model.add_design_var("n", lower=0, upper=3)
    else:
        model.add_subsystem("c", Shape() if kind == "rank1" else om.ExecComp(
            ["f = (x - 0.3)**2 + (w - 0.6)**2", "g = x + 2*w", "h = x*w + z"], x=0.5, w=0.5, z=0.1), promotes=["*"])
        model.add_constraint("c.z" if kind == "absolute" else "g", upper=1.5, linear=True)
        model.add_constraint("h", upper=0.5)
        if kind == "approx":
            model.approx_totals(method="fd")
    return prob


kind, mode = sys.argv[1:3]
prob = build(kind)
prob.setup(mode=mode)
run_and_print(prob, n_doe=4, ego_n_iters=2, seed=0, n_multi_start=4)
