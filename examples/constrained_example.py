"""Example: a small constrained design problem driven by tarnwick.base.ego.

Run under MPI from any working directory (the history file is written there):

    mpirun -np 3 python3 examples/constrained_example.py

The model stands in for an expensive analysis: a wing-like sizing problem in
three design variables, one of which has a fixed entry, with a linear budget
constraint, a linear equality and a nonlinear stress constraint.
"""

import numpy as np
import openmdao.api as om
from mpi4py import MPI

from tarnwick.base.ego import ego_optimizer


def analysis(values):
    span, chord, twist = values["span"], values["chord"], values["twist"]
    area = span[0] * chord.sum()
    drag = 0.02 * area + 1.5 / (span[0] * chord.mean()) + 0.1 * (twist[0] - 1.0) ** 2
    return {
        "drag": drag,
        "budget": span[0] + 2.0 * chord.sum(),      # linear in the design
        "balance": chord[0] - chord[1] + 0.5 * twist[0],  # linear equality
        "stress": span[0] ** 2 / (chord[0] * chord[1]),   # nonlinear
    }


def build_problem():
    model = om.FunctionModel(
        inputs={"span": [8.0], "chord": [1.2, 1.0, 0.6], "twist": [1.0]},
        outputs={"drag": 0.0, "budget": 0.0, "balance": 0.0, "stress": 0.0},
        compute=analysis,
    )
    model.add_design_var("span", lower=4.0, upper=12.0, ref=10.0)
    # The tip chord (entry 2) is fixed: its two bounds coincide.
    model.add_design_var("chord", lower=[0.5, 0.4, 0.6], upper=[2.0, 1.6, 0.6])
    model.add_design_var("twist", lower=-2.0, upper=4.0)
    model.add_objective("drag")
    model.add_constraint("budget", upper=16.0, linear=True)
    model.add_constraint("balance", equals=0.5, linear=True)
    model.add_constraint("stress", upper=60.0, scaler=0.01)
    prob = om.Problem(model)
    prob.setup()
    return prob


def main():
    prob = build_problem()
    optimizer = ego_optimizer(prob, n_doe=6, ego_n_iters=4, seed=1)
    if MPI.COMM_WORLD.rank == 0:
        print("Parsed formulation")
        print(f"  objective: {optimizer.objective_name} (driver scaler {optimizer.objective_scaler:g})")
        print("  active design coordinates:")
        for label, (lower, upper), scaler in zip(optimizer.active_labels, optimizer.xlimits, optimizer.x_scaler):
            print(f"    {label:10s} in [{lower:g}, {upper:g}]  driver scaler {scaler:g}")
        print(f"  linear constraints:    {', '.join(optimizer.linear_constraints)}")
        print(f"  nonlinear constraints: {', '.join(optimizer.nonlinear_constraints)}")
        for term in optimizer.nonlinear_terms:
            print(f"    term {term['name']}[{term['index']}] in [{term['lower']:g}, {term['upper']:g}]")


if __name__ == "__main__":
    main()
