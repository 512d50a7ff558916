"""A linear equality over the box [0, 1e8]^2, whose rows round off far above 1e-9 of their bound 0, run on 3
ranks to completion: every rank returns the same bits, and rank 0 records the whole DOE and every infill."""

import json

from harness import RANK, assert_equal, captured, check, everywhere, finish, in_work_dir
from problems import large_box_equality_problem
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

finish()
