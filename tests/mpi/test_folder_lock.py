"""One optimizer at a time in a folder, on 3 ranks sharing it: rank 0, which writes the history file, holds
the folder's lock alone; a run that finds the folder held by another fails on every rank before any
analysis, also when the lock file was removed meanwhile, and once the other has let go the same optimizer
runs. A second run of one optimizer reuses the initial design of experiments that its first analysed."""

import fcntl
import json
import os

from harness import COMM, RANK, assert_equal, check, everywhere, finish, in_work_dir, outcome
from problems import quadratic_problem
from tarnwick.base.ego import ego_optimizer


def counted(analyses, before=lambda: None):
    """A small problem: before() runs first in every analysis, which analyses counts."""
    return quadratic_problem(on_analysis=lambda: (before(), analyses.append(1)))

analyses = []
work_dir = in_work_dir()
prob = counted(analyses)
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


def samples():
    with open("ego_history.json", encoding="utf-8") as file:
        return json.load(file)["samples"]


# ---- in the first analysis rank 0 removes the lock file; then a second optimizer starts, on every rank
in_work_dir()
inner_analyses, inner_ended = [], []


def remove_lock_then_start_another():
    if inner_ended:
        return
    if RANK == 0:
        os.remove("ego_history.json.lock")
    COMM.barrier()
    inner_ended.append(outcome(ego_optimizer(counted(inner_analyses), n_doe=3, ego_n_iters=0).run))


outer = ego_optimizer(counted([], remove_lock_then_start_another), n_doe=3, ego_n_iters=1, seed=1)
outer_ended = outcome(outer.run)[0]
seen = everywhere((inner_ended, len(inner_analyses), outer_ended))
kept = len(samples()) == outer.evaluation_count - 1 if RANK == 0 else True  # all but the verification
held_here = message.replace(f" folder {work_dir} ", f" folder {os.getcwd()} ")
check("with its lock file removed, a held folder fails a second optimizer on every rank before any analysis",
      lambda: assert_equal((seen, kept), ([([("error", held_here)], 0, "ok")] * 3, True)))

# ---- a second run of one optimizer reuses the DOE that its first analysed: the baseline and the verification
# only
in_work_dir()
twice = ego_optimizer(counted([]), n_doe=4, ego_n_iters=0, seed=1)
first_ended = outcome(twice.run)[0]
first = (twice.evaluation_count, len(samples())) if RANK == 0 else None
second_ended = outcome(twice.run)[0]
ended = everywhere((first_ended, second_ended))
grown = (first, (twice.evaluation_count - first[0], len(samples()) - first[1])) if RANK == 0 else None
check("a second run of one optimizer reuses the DOE of its first",
      lambda: assert_equal((ended, grown), ([("ok", "ok")] * 3, ((1 + 4 + 1, 1 + 4), (2, 1)) if RANK == 0 else None)))

finish()
