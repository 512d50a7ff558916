"""The linear constraints' derivatives in the mode OpenMDAO's compute_totals takes, on 1 to 3 processes: a
matrix-free component that gives only the set-up mode's products gives the right affine model, a component that only
the objective reads is never linearized for it, so that its finite-difference partials cost no analysis and its failing
partials no run, and neither a driver that makes compute_totals take another mode nor parallel derivative colours
change the model."""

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


MODE_AND_COLOUR_CHILD = Path(__file__).resolve().parent / "mode_and_colour_child.py"
DEPARTURE = "departs from the affine model"


def runs_of(job):
    """{variant: (x_opt, the affine model's matrix, rank 0's output)} of a mode_and_colour_child job."""
    runs, variant = {}, None
    for line in job.out(0).splitlines():
        if line.startswith("RUN "):
            variant = line[4:]
            runs[variant] = [None, None, ""]
        elif line.startswith("RESULT "):
            runs[variant][0] = np.array(json.loads(line[7:].rsplit(" ", 1)[0]))
        elif line.startswith("MATRIX "):
            runs[variant][1] = np.array(json.loads(line[7:]))
        if variant:
            runs[variant][2] += line + "\n"
    return runs


@pytest.mark.parametrize("processes", [1, 2, 3])
@pytest.mark.parametrize("case", [
    # ScipyOptimizeDriver makes compute_totals take the set-up's mode (reverse) where the entry counts give
    # forward: on several processes the rows other processes hold came out zero.
    "distributed-rows",
    "distributed-intermediate",  # the same, for a constraint that reads a distributed output
    # A driver of the user's own that supports linear constraints: forward mode with a distributed design
    # variable, where the entry counts give reverse; it failed with KeyError 'fwd' on one process.
    "distributed-design",
    # Coloured solves on one process came out wrong: the later colour's with the earlier's derivatives.
    "colour-rev",
    "colour-fwd",
])
def test_the_mode_compute_totals_takes_and_its_colours_give_the_model_of_the_problem_without_them(
        tmp_path, case, processes):
    """The same problem with the driver line or the colours, and with its linear constraints under an alias, ends
    where it ends without them, with the same affine model and no departure warning."""
    if paths.is_stand_in(openmdao):
        pytest.skip("the stand-in has no drivers, no ParallelGroup and no distributed variables")
    job = launch(processes, tmp_path, MODE_AND_COLOUR_CHILD, case)
    assert job.returncode == 0 and not job.said("ERROR "), job.shown()
    runs = runs_of(job)
    assert list(runs) == ["plain", "declared", "aliased"], job.shown()
    x_plain, matrix_plain, _ = runs["plain"]
    for variant, (x_opt, matrix, output) in runs.items():
        assert x_opt is not None and DEPARTURE not in output, (variant, output)
        assert np.allclose(matrix, matrix_plain, rtol=0, atol=1e-12), (variant, matrix, matrix_plain)
        assert np.allclose(x_opt, x_plain, rtol=0, atol=1e-9), (variant, x_opt, x_plain)
