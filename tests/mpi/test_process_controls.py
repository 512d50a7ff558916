"""Controls given otherwise on the 3 processes.

Every process runs with process 0's controls: one result everywhere, the one
process 0's controls give on every process. A control refused on any process
is refused on every process before any analysis: process 0's error where it
refuses, else that of the lowest process that refuses, naming it."""

import os

from harness import RANK, captured, check, everywhere, finish, in_work_dir
from problems import make_problem
from tarnwick.base.ego import ego_optimizer

CONTROLS = ("n_doe", "ego_n_iters", "seed", "n_multi_start", "cstr_tol", "ei_tol", "ego_tol", "infill_postcheck_tol")


def counted():
    """f = (x - 0.3)^2 + y^2 under the nonlinear h = x y >= -0.5; returns the problem and its analyses."""
    analyses = []

    def compute(v):
        x, y = v["x"][0], v["y"][0]
        analyses.append((x, y))
        return {"f": (x - 0.3) ** 2 + y * y, "h": x * y}

    prob = make_problem(inputs={"x": 0.5, "y": 0.5}, outputs={"f": 0.0, "h": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-1.0, upper=1.0))],
                        constraints=[("h", dict(lower=-0.5))])
    return prob, analyses


def optimized(controls):
    in_work_dir()
    prob, analyses = counted()
    optimizer = ego_optimizer(prob, **controls)
    x_opt, objective = optimizer.run()
    with open("ego_history.json", "rb") as file:  # one directory for every process
        return [getattr(optimizer, name) for name in CONTROLS], x_opt.tolist(), objective, len(analyses), file.read()


ZERO = dict(n_doe=3, ego_n_iters=2, seed=1, n_multi_start=4, cstr_tol=1e-3, ei_tol=1e-4, ego_tol=0.0)
# fewer iterations on process 1, more on process 2; the other controls differ too
OWN = [ZERO, dict(n_doe=4, ego_n_iters=1, seed=2, n_multi_start=2, cstr_tol=1e-2, ei_tol=1e-3, ego_tol=0.5),
       dict(n_doe=5, ego_n_iters=4, seed=3, n_multi_start=6, cstr_tol=1e-4, ei_tol=1e-5, ego_tol=1e-3)][RANK]
(status, differing), _ = captured(lambda: optimized(OWN))
differing = everywhere((status, differing))
(_, alike), _ = captured(lambda: optimized(ZERO))
alike = everywhere(alike)


def one_result_everywhere():
    assert [s for s, _ in differing] == ["ok"] * 3, differing
    results = [value for _, value in differing]
    assert all(result == results[0] for result in results[1:]), results
    assert results[0][0] == [*ZERO.values(), 10 * ZERO["ei_tol"]], results[0][0]
    assert results == alike, (results, alike)  # what process 0's controls give, history file included


check("controls that differ between processes are process 0's on every process", one_result_everywhere)

NONE_TEXT = "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"
# (case, this process's controls, what every process raises)
REFUSED = [
    ("n_doe=1 on process 1 only", {1: dict(n_doe=1)}, "ValueError: n_doe must be at least two. (on process 1)"),
    ("cstr_tol=-1 on process 0 only", {0: dict(cstr_tol=-1.0)}, "ValueError: cstr_tol must be positive."),
    ("seed='abc' on process 2 only", {2: dict(seed="abc")},
     "ValueError: invalid literal for int() with base 10: 'abc' (on process 2)"),
    # refused in the conversion to 64 bits, not by Python's int(): still a ValueError everywhere
    ("seed=2**70 on process 1 only", {1: dict(seed=2**70)},
     f"ValueError: seed = {2**70} does not fit in a 64-bit integer. (on process 1)"),
    ("seed=None on process 1, ego_n_iters=-1 on process 2", {1: dict(seed=None), 2: dict(ego_n_iters=-1)},
     f"TypeError: {NONE_TEXT} (on process 1)"),
    ("ego_n_iters=-1 on process 0, seed='abc' on process 1", {0: dict(ego_n_iters=-1), 1: dict(seed="abc")},
     "ValueError: ego_n_iters cannot be negative."),
]

in_work_dir()
for case, controls, expected in REFUSED:
    prob, analyses = counted()
    (status, error), printed = captured(lambda: ego_optimizer(prob, **{"n_doe": 3, **controls.get(RANK, {})}))
    refused = everywhere((status, str(error) if status == "error" else None, len(analyses), printed,
                          os.path.exists("ego_history.json")))

    def test():
        assert refused == [("error", expected, 0, "", False)] * 3, refused

    check(f"{case}: refused on every process before any analysis", test)

finish()
