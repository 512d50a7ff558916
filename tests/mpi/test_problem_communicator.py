"""A problem built on another communicator than the world's, on 3 ranks: every
rank refuses it at construction, naming the communicator, and none waits."""

import openmdao
import openmdao.api as om
from mpi4py import MPI

from harness import COMM, RANK, assert_equal, check, everywhere, finish, in_work_dir, outcome
import paths  # found through harness, as problems is
from problems import declare_model
from tarnwick.base.ego import ego_optimizer

ADVICE = ": EGO runs one problem on all processes together (create it with om.Problem() or " \
         "om.Problem(comm=MPI.COMM_WORLD))."


def problem_on(comm):
    prob = declare_model(om.Problem(comm=comm), inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0},
                         compute=lambda v: {"f": v["x"] @ v["x"]}, design_vars=[("x", dict(lower=0.0, upper=1.0))])
    prob.setup()
    return prob


in_work_dir()
pair = COMM.Split(color=0 if RANK < 2 else 1, key=RANK)  # ranks 0 and 1 together, rank 2 alone
# (case, the problem's communicator on this rank, what each rank raises: None when accepted)
CASES = [
    ("MPI.COMM_SELF on every rank", MPI.COMM_SELF,
     ["ValueError: The OpenMDAO problem runs on the communicator MPI_COMM_SELF (1 process), not on MPI.COMM_WORLD "
      "(3 processes)" + ADVICE] * 3),
    ("a communicator of two ranks and one of the third", pair,
     ["ValueError: The OpenMDAO problem runs on an unnamed communicator (2 processes), not on MPI.COMM_WORLD "
      "(3 processes)" + ADVICE] * 2 +
     ["ValueError: The OpenMDAO problem runs on an unnamed communicator (1 process), not on MPI.COMM_WORLD "
      "(3 processes)" + ADVICE]),
    ("a duplicate of the world's", COMM.Dup(), [None] * 3),
]
# The stand-in's set-up makes no collective call, so that a problem on the
# world on rank 0 alone can be set up: the other ranks refuse for it.
if paths.is_stand_in(openmdao):
    CASES.append(("the world's on rank 0, MPI.COMM_SELF on the others", COMM if RANK == 0 else MPI.COMM_SELF,
                  ["ValueError: The OpenMDAO problem of another process runs on a communicator other than "
                   "MPI.COMM_WORLD" + ADVICE] +
                  ["ValueError: The OpenMDAO problem runs on the communicator MPI_COMM_SELF (1 process), not on "
                   "MPI.COMM_WORLD (3 processes)" + ADVICE] * 2))

for case, comm, expected in CASES:
    result = outcome(lambda: ego_optimizer(problem_on(comm), n_doe=3))
    results = everywhere(result[1] if result[0] == "error" else None)
    check(case, lambda: assert_equal(results, expected))

finish()
