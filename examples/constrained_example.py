"""Example: a small constrained design problem driven by tarnwick.base.ego.

Run under MPI from any working directory (the history file is written there):

    mpirun -np 3 /usr/bin/python3 examples/constrained_example.py

It prints the verified optimum. A second run in the same directory reuses the
initial design of experiments saved in ego_history.json instead of analysing
it again.

The model stands in for an expensive analysis: a wing-like sizing problem in
three design variables, one of which has a fixed entry, with a linear budget
constraint, a linear equality and a nonlinear stress constraint.
"""

import openmdao.api as om
from mpi4py import MPI

from tarnwick.base.ego import ego_optimizer


class WingSizing(om.ExplicitComponent):
    """The analysis: drag of the wing, its budget, a balance and a stress measure."""

    def setup(self):
        self.add_input("span", val=8.0)
        self.add_input("chord", val=[1.2, 1.0, 0.6])
        self.add_input("twist", val=1.0)
        self.add_output("drag", val=0.0)
        self.add_output("budget", val=0.0)
        self.add_output("balance", val=0.0)
        self.add_output("stress", val=0.0)
        self.declare_partials("*", "*", method="fd")

    def compute(self, inputs, outputs):
        span, chord, twist = inputs["span"][0], inputs["chord"], inputs["twist"][0]
        if chord.min() <= 0.0:
            raise om.AnalysisError("chord must be positive")
        area = span * chord.sum()
        outputs["drag"] = 0.02 * area + 1.5 / (span * chord.mean()) + 0.1 * (twist - 1.0) ** 2
        outputs["budget"] = span + 2.0 * chord.sum()  # linear in the design
        outputs["balance"] = chord[0] - chord[1] + 0.5 * twist  # linear equality
        outputs["stress"] = span**2 / (chord[0] * chord[1])  # nonlinear


def build_problem():
    prob = om.Problem()
    prob.model.add_subsystem("wing", WingSizing(), promotes=["*"])
    prob.model.add_design_var("span", lower=4.0, upper=12.0, ref=10.0)
    # The tip chord (entry 2) is fixed: its two bounds coincide.
    prob.model.add_design_var("chord", lower=[0.5, 0.4, 0.6], upper=[2.0, 1.6, 0.6])
    prob.model.add_design_var("twist", lower=-2.0, upper=4.0)
    prob.model.add_objective("drag")
    prob.model.add_constraint("budget", upper=16.0, linear=True)
    prob.model.add_constraint("balance", equals=0.5, linear=True)
    prob.model.add_constraint("stress", upper=60.0, scaler=0.01)
    prob.setup()
    return prob


def main():
    prob = build_problem()
    optimizer = ego_optimizer(prob, n_doe=8, ego_n_iters=12, seed=1)
    x_opt, drag = optimizer.run()  # every process returns the same verified optimum
    if MPI.COMM_WORLD.rank == 0:
        print("Verified optimum")
        for label, value in zip(optimizer.active_labels, x_opt):
            print(f"  {label:10s} = {value:.6g}")
        print(f"  drag       = {drag:.6g}")


if __name__ == "__main__":
    main()
