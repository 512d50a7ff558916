"""A linear equality over the box [0, 1e8]^2, whose rows round off far above 1e-9 of their bound 0, run on 3
ranks to completion: every rank returns the same bits, and rank 0 records the whole DOE and every infill. And one
problem in MW and in W: the same designs, divided by the box, on 3 ranks as on one. And a linear row of 1e300,
which once ended the infill search on rank 0 and aborted the job, run on 3 ranks to completion."""

import json

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
import numpy as np
from problems import UNITS_PROBLEMS, large_box_equality_problem, problem_in_units, steep_row_problem
from tarnwick.base.ego import ego_optimizer

# (a0, a1, partials): today's sampler refused its own DOE of the first and an EI start set of the second.
CASES = [(0.3, -0.7, "cs"), (1.0, -1.0, "fd")]

for a0, a1, partials in CASES:
    in_work_dir()
    opt = ego_optimizer(large_box_equality_problem(a0, a1, partials), n_doe=4, ego_n_iters=2, n_multi_start=4,
                        seed=6)
    (status, value), _ = captured(opt.run)
    outcomes = everywhere((status, value if status == "error" else (value[0].tobytes(), float(value[1]))))

    def completed():
        assert outcomes[0][0] == "ok", outcomes[0]
        assert_equal(outcomes, [outcomes[0]] * 3)
        if RANK == 0:
            with open("ego_history.json", encoding="utf-8") as file:
                samples = json.load(file)["samples"]
            assert_equal([(s["source"], s["feasible"]) for s in samples],
                         [("baseline", True)] + [("doe", True)] * 4 + [("infill", True)] * 2)

    check(f"{a0} x0 + {a1} x1 = 0 on [0, 1e8]^2 ({partials} partials) runs to completion", completed)


def normalized_doe(*units):
    in_work_dir()
    lower, upper, rows, bounds, start = UNITS_PROBLEMS["dispatch"]
    opt = ego_optimizer(problem_in_units(lower, upper, rows, bounds, start, *units), n_doe=6, ego_n_iters=0, seed=3)
    (status, value), _ = captured(opt.run)
    outcomes = everywhere((status, value if status == "error" else value[0].tobytes()))
    if RANK != 0:
        return outcomes, None, None  # the records and designs are rank 0's
    low, high = opt.xlimits[:, 0], opt.xlimits[:, 1]
    return (outcomes, [(r["source"], r["feasible"]) for r in opt.history_records],
            (np.array(opt.x_data) - low) / (high - low))


megawatts, watts = normalized_doe(), normalized_doe([1e6] * 3, [1e6] * 3)


def the_same_designs_in_any_units():
    for outcomes, _, _ in (megawatts, watts):
        assert outcomes[0][0] == "ok", outcomes[0]
        assert_equal(outcomes, [outcomes[0]] * 3)
    if RANK == 0:
        for _, sources, _ in (megawatts, watts):
            assert_equal(sources, [("baseline", True)] + [("doe", True)] * 6)
        assert np.max(np.abs(megawatts[2] - watts[2])) <= 1e-9, (megawatts[2], watts[2])


check("three generators in MW and in W draw the same designs", the_same_designs_in_any_units)

in_work_dir()
steep = ego_optimizer(steep_row_problem(1e300), n_doe=6, ego_n_iters=4, seed=0, n_multi_start=4)
(status, value), _ = captured(steep.run)
steep_outcomes = everywhere((status, value if status == "error" else value[0].tobytes()))


def the_steep_row_runs_to_completion():
    assert steep_outcomes[0][0] == "ok", steep_outcomes[0]
    assert_equal(steep_outcomes, [steep_outcomes[0]] * 3)
    if RANK == 0:
        designs = np.array(steep.x_data)
        assert len(designs) > 7 and np.all(designs[:, 0] <= designs[:, 1]), designs


check("a linear row of 1e300 runs to completion", the_steep_row_runs_to_completion)

finish()
