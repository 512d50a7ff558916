"""The optimizers of one process share one duplicate of the world communicator: building many in a loop
duplicates it once, not once per optimizer (MPI runs out of communicator ids after some tens of thousands),
and the last one built runs on it."""

from mpi4py import MPI

from harness import assert_equal, check, everywhere, finish, in_work_dir, outcome
from problems import make_problem
from tarnwick.base.ego import ego_optimizer


class CountingWorld(MPI.Intracomm):
    """The world communicator, counting its duplicates."""

    duplicates = 0

    def Dup(self, *args, **kwargs):  # noqa: N802 - mpi4py's name
        CountingWorld.duplicates += 1
        return super().Dup(*args, **kwargs)


in_work_dir()
prob = make_problem(inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0}, compute=lambda v: {"f": v["x"] @ v["x"]},
                    design_vars=[("x", dict(lower=-1.0, upper=1.0))])
world = MPI.COMM_WORLD
MPI.COMM_WORLD = CountingWorld(world)  # the world that ego_optimizer takes
try:
    for _ in range(200):
        opt = ego_optimizer(prob, n_doe=3, ego_n_iters=1)
    duplicates = everywhere(CountingWorld.duplicates)
    ran = everywhere(outcome(lambda: opt.run()[1]))
finally:
    MPI.COMM_WORLD = world
check("200 optimizers make one duplicate per process", lambda: assert_equal(duplicates, [1, 1, 1]))
check("the last one runs alike on every rank",
      lambda: assert_equal([kind for kind, _ in ran] + [len(set(ran))], ["ok"] * 3 + [1]))

finish()
