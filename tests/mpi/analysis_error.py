"""A plain Python error (a KeyError) in the model's compute on rank 1 only, in
the third analysis: the other ranks cannot learn of it, so rank 1 ends the job
with a line that names the error as a one-process run's traceback does
(tests/mpi/expect_abort.sh checks the line)."""

import sys

import numpy as np
import openmdao.api as om

from harness import RANK, in_work_dir
from tarnwick.base.ego import ego_optimizer


class Plain(om.ExplicitComponent):
    analyses = 0

    def setup(self):
        self.add_input("x", val=np.array([0.5, 0.25]))
        self.add_output("f", val=0.0)

    def compute(self, inputs, outputs):
        Plain.analyses += 1
        if RANK == 1 and Plain.analyses == 3:
            {}["missing_key"]
        outputs["f"] = inputs["x"] @ inputs["x"]


prob = om.Problem()
prob.model.add_subsystem("c", Plain(), promotes=["*"])
prob.model.add_design_var("x", lower=-1.0, upper=1.0)
prob.model.add_objective("f")
prob.setup()

in_work_dir()
ego_optimizer(prob, n_doe=4, ego_n_iters=0).run()
print(f"rank {RANK} returned from run", flush=True)
sys.exit(1)
