"""Runs whose history file's names change under them, and runs in a folder whose name is not UTF-8, under mpirun.

usage: folder_child.py   (in a working directory of its own)

Rank 0 prints one line "RESULT <json>": for each case what the test checks.
"""

import json
import os
import sys

from mpi4py import MPI

from problems import make_problem
from tarnwick.base.ego import ego_optimizer

COMM = MPI.COMM_WORLD
RANK = COMM.rank
TOP = os.getcwd()


def problem(on_analysis):
    """f = (x0-1)^2 + (x1-2)^2 under x0 + x1 <= 2 (linear) and x1 - x0^2 <= 1; on_analysis(n) runs first in the
    n-th analysis (from 1), on every rank."""
    count = [0]

    def compute(v):
        count[0] += 1
        on_analysis(count[0])
        x = v["x"]
        return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2, "g": x[0] + x[1], "h": x[1] - x[0] ** 2}

    return make_problem(inputs={"x": [0.0, 0.0]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=-1.0, upper=3.0))],
                        constraints=[("g", dict(upper=2.0, linear=True)), ("h", dict(upper=1.0))])


def on_root_at(analysis, change):
    """An on_analysis that makes the change on rank 0 in that analysis; every rank waits for it."""
    def act(n):
        if n == analysis:
            if RANK == 0:
                change()
            COMM.barrier()
    return act


def read(path):
    with open(path, "rb") as file:
        return file.read()


def sample_count(path):
    return len(json.loads(read(path))["samples"])


def fresh(name):
    path = os.path.join(TOP, name)
    if RANK == 0:
        os.mkdir(path)
    COMM.barrier()
    os.chdir(path)
    return path


def names_change_mid_run():
    """The link re-pointed during the baseline analysis, to the file of an earlier run whose DOE this run could
    reuse; then the working folder renamed and made again during the DOE analyses."""
    results = {}
    top = fresh("relink")
    if RANK == 0:
        for folder in ("run", "store", "other"):
            os.mkdir(folder)
    COMM.barrier()
    os.chdir(os.path.join(top, "other"))
    ego_optimizer(problem(lambda n: None), n_doe=4, ego_n_iters=0, seed=2).run()
    other_before = read("ego_history.json") if RANK == 0 else None
    os.chdir(os.path.join(top, "run"))
    if RANK == 0:
        os.symlink("../store/h.json", "ego_history.json")
    COMM.barrier()

    def repoint():
        os.remove("ego_history.json")
        os.symlink("../other/ego_history.json", "ego_history.json")

    opt = ego_optimizer(problem(on_root_at(1, repoint)), n_doe=4, ego_n_iters=2, seed=1)
    opt.run()
    if RANK == 0:
        samples = json.loads(read(os.path.join(top, "store", "h.json")))["samples"]
        results["relink"] = [len(samples) == opt.evaluation_count - 1,
                             [sample["source"] for sample in samples].count("doe"),
                             read(os.path.join(top, "other", "ego_history.json")) == other_before,
                             os.readlink("ego_history.json")]

    top = fresh("rename")

    def rename():
        os.rename(top, top + ".old")
        os.mkdir(top)

    opt = ego_optimizer(problem(on_root_at(3, rename)), n_doe=4, ego_n_iters=2, seed=1)
    opt.run()
    if RANK == 0:
        results["rename"] = [sample_count(os.path.join(top + ".old", "ego_history.json")) == opt.evaluation_count - 1,
                             os.listdir(top)]
    return results


def folder_name_not_utf8():
    """A first run, a restart that reuses its DOE, and a second optimizer refused inside a run."""
    top = fresh(os.fsdecode(b"bad\xff"))
    results = {"folder": top}
    first = ego_optimizer(problem(lambda n: None), n_doe=3, ego_n_iters=1, seed=1)
    first.run()
    restart = ego_optimizer(problem(lambda n: None), n_doe=3, ego_n_iters=1, seed=1)
    restart.run()
    results["history_file"] = restart.history_file
    results["records"] = sample_count(restart.history_file)
    results["counts"] = [first.evaluation_count, restart.evaluation_count]

    refused = []

    def second(n):
        if n == 1:
            try:
                ego_optimizer(problem(lambda m: None), n_doe=3, ego_n_iters=0).run()
                refused.append("no error")
            except RuntimeError as error:
                refused.append(str(error))

    ego_optimizer(problem(second), n_doe=3, ego_n_iters=0).run()
    results["refused"] = COMM.gather(refused, root=0)
    return results


results = {"names": names_change_mid_run(), "not_utf8": folder_name_not_utf8()}
if RANK == 0:
    print(f"RESULT {json.dumps(results)}", flush=True)
sys.stdout.flush()
