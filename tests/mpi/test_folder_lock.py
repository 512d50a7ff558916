"""One optimizer at a time in a folder, on 3 ranks sharing it: rank 0, which writes the history file, holds
the folder's lock alone; a run that finds the folder held by another fails on every rank before any
analysis, and once the other has let go the same optimizer runs."""

import fcntl
import os

from harness import RANK, assert_equal, check, everywhere, finish, in_work_dir, outcome
from problems import make_problem
from tarnwick.base.ego import ego_optimizer

analyses = []


def compute(v):
    analyses.append(1)
    x, y = v["x"], v["y"][0]
    return {"f": x @ x + y * y, "g": x[0] + x[1] + y, "h": x[0] * y}


in_work_dir()
prob = make_problem(inputs={"x": [0.5, 0.25], "y": 0.0}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
                    design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-2.0, upper=2.0))],
                    constraints=[("g", dict(upper=1.0, linear=True)), ("h", dict(lower=-2.0))])
opt = ego_optimizer(prob, n_doe=3, ego_n_iters=1, seed=1)

other = None
if RANK == 0:  # the lock as another optimizer's process holds it
    other = open("ego_history.json.lock", "w")
    fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
refused = everywhere(outcome(opt.run))
counts = everywhere(len(analyses))
message = (f"RuntimeError: Another optimizer is working in the folder {os.getcwd()} and may still rewrite its "
           "history file there; a second one would drop its records. Start this one in another folder or once "
           "that one has ended.")
check("a held folder fails the run on every rank before any analysis",
      lambda: assert_equal((refused, counts), ([("error", message)] * 3, [0, 0, 0])))

if RANK == 0:
    other.close()
ran = everywhere(outcome(lambda: opt.run()[1]))
check("with the folder free the run ends alike on every rank",
      lambda: assert_equal([kind for kind, _ in ran] + [len(set(ran))], ["ok"] * 3 + [1]))

finish()
