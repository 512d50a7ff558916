"""The linear constraints' derivatives in the mode the problem was set up in, on 1 and 3 processes: a matrix-free
component that gives only that mode's products gives the right affine model, and a component that only the
objective reads is never linearized for it, so that its finite-difference partials cost no analysis and its failing
partials no run."""

import json
import shutil
from pathlib import Path

import numpy as np
import openmdao
import pytest

import paths
from children import launch

CHILD = Path(__file__).resolve().parent / "derivative_modes_child.py"
B = np.array([[1.0, 2.0, -1.0], [0.5, -1.0, 1.0]])
UPPER = np.array([0.5, 0.3])

pytestmark = pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed")


@pytest.mark.parametrize("setup_mode, products, partials", [
    # Forward products of a component that gives reverse ones only came out zero: the constraint read
    # "0 <= 0.5", and the run returned a design that breaks it as feasible.
    ("rev", "rev", "fd"),
    ("auto", "rev", "raise"),  # fewer constraint entries than design entries: OpenMDAO takes reverse mode
    ("fwd", "fwd", "cs"),
    ("fwd", "fwd", "raise"),
    # The linearization of the whole model took far's partials: 3 more analyses of it with fd or cs, and
    # partials that raise ended the run after its baseline.
    ("auto", "exact", "fd"),
    ("auto", "exact", "raise"),
])
def test_derivatives_in_the_set_up_mode_cost_no_analysis_of_what_the_linear_constraints_do_not_read(
        tmp_path, setup_mode, products, partials):
    if (products == "exact") != paths.is_stand_in(openmdao):
        pytest.skip("matrix-free components are the real OpenMDAO's; the stand-in's partials are tested there")
    histories = []
    for processes in (1, 3):
        folder = tmp_path / str(processes)
        job = launch(processes, folder, CHILD, setup_mode, products, partials)
        assert job.returncode == 0 and not job.said("ERROR "), job.shown()
        matrix = np.array(json.loads(job.lines(0, "MATRIX ")[0]))
        assert np.allclose(matrix, B, rtol=0, atol=1e-9), (processes, matrix)
        far, near = map(int, job.lines(0, "COUNTS ")[0].split())
        assert far == near, (processes, far, near, job.shown())
        x_opt = np.array(json.loads(job.lines(0, "RESULT ")[0].rsplit(" ", 1)[0]))
        assert np.all(B @ x_opt <= UPPER + 1e-6), (processes, x_opt, B @ x_opt)
        history = (folder / "ego_history.json").read_bytes()
        records = json.loads(history)["samples"]
        assert all(np.all(np.array(r["constraints"]["g"]) <= UPPER + 1e-4) for r in records if r["feasible"])
        histories.append(history)
    assert histories[0] == histories[1]
