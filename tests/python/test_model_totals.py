"""The linear constraints' derivatives of models that users write, on 1 to 3 processes: a model that approximates
its totals, a coupled model whose linear solver stops short, one in reverse mode whose solver converges, a constraint
that OpenMDAO cannot read through its source, a discrete design variable, and derivatives that fail on one process.
Every process count gives the same affine model and history file, or the same refusal; no completed analysis is
lost."""

import json
import re
import shutil
from pathlib import Path

import numpy as np
import openmdao
import pytest

import paths
from children import launch

CHILD = Path(__file__).resolve().parent / "model_totals_child.py"

pytestmark = [
    pytest.mark.skipif(paths.is_stand_in(openmdao), reason="the OpenMDAO stand-in has no solvers and no approx_totals"),
    pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed"),
]


def run(tmp_path, kind, mode, processes):
    """(the affine model's matrix, the history file's bytes) of the child's run."""
    folder = tmp_path / f"{kind}-{mode}-{processes}"
    job = launch(processes, folder, CHILD, kind, mode)
    assert job.returncode == 0, job.shown()
    matrix = job.lines(0, "MATRIX ")
    assert len(matrix) == 1, (kind, mode, processes, job.shown())
    return np.array(json.loads(matrix[0])), (folder / "ego_history.json").read_bytes()


@pytest.mark.parametrize("kind, modes, exact", [
    # One process crashed here: OpenMDAO's totals of an approximated model want the remote map.
    ("approx", ["fwd", "rev"], [[1.0, 2.0]]),
    # Each product started from the previous product's solution: on several processes the second column was
    # (3.137, 3.323) where one process, whose totals start every solve from zero, gives (2.013, 2.312).
    ("coupled", ["fwd"], [[2.0 / 0.19, 0.45 / 0.19], [1.8 / 0.19, 0.5 / 0.19]]),
    # Reverse-mode totals solve the transposed system, which rounds otherwise than forward solves
    # (1.176470588235294 against 1.1764705882352942): one process and several must take the same mode's.
    ("krylov", ["rev"], [[1.0 / 0.85, 0.5 / 0.85], [0.3 / 0.85, 1.0 / 0.85]]),
])
def test_one_and_several_processes_give_one_affine_model_and_history(tmp_path, kind, modes, exact):
    for mode in modes:
        (matrix, history), *others = [run(tmp_path, kind, mode, processes) for processes in (1, 2, 3)]
        assert np.allclose(matrix, exact, rtol=0.2 if kind == "coupled" else 1e-6), matrix
        for other_matrix, other_history in others:
            assert np.array_equal(other_matrix, matrix), (mode, other_matrix, matrix)
            assert other_history == history, mode


def absolute_name(response):
    return (f"ValueError: {response} 'c.z' is declared by the absolute name of the input 'c.z', for which OpenMDAO "
            "finds no output to read (it lists the source as '_'): declare it by the input's promoted name 'z'.")


@pytest.mark.parametrize("processes", [1, 2])
@pytest.mark.parametrize("kind, message", [
    # OpenMDAO gives such a response the size 0 on one process and fails in its own final set-up with a bare
    # KeyError '_' on two: an objective as much as a constraint must be refused first, by its promoted name.
    ("absolute", absolute_name("Constraint")),
    ("absolute-objective", absolute_name("Objective")),
    # One process refused it; on two OpenMDAO's final set-up failed first with KeyError '_auto_ivc.v2'.
    ("discrete", "ValueError: Design variable 'n' is discrete; EGO does not support discrete design variables."),
])
def test_a_declaration_openmdao_cannot_set_up_on_several_processes_is_refused_before_any_analysis(
        tmp_path, kind, message, processes):
    folder = tmp_path / str(processes)
    job = launch(processes, folder, CHILD, kind, "auto")
    assert job.returncode == 0, job.shown()
    errors = [job.lines(rank, "ERROR ") for rank in job.ranks]
    assert errors == [[message]] * processes, job.shown()
    assert not any("analysis" in job.out(rank) for rank in job.ranks), job.shown()
    assert not (folder / "ego_history.json").exists()


def test_derivatives_that_fail_on_one_process_end_the_job_with_the_baseline_recorded(tmp_path):
    """The other processes wait inside OpenMDAO for process 1, which ends the job after its wait: the baseline
    analysis, recorded before its derivatives were asked for, stays in the history file."""
    job = launch(3, tmp_path, CHILD, "rank1", "fwd")
    assert job.returncode != 0, job.shown()
    said = job.said("EGO: rank ", "stderr") + job.said("EGO: rank ")
    assert len(said) == 1 and re.fullmatch(r"1 .*the adjoint diverged on process 1", said[0]), job.shown()
    records = json.loads((tmp_path / "ego_history.json").read_text())["samples"]
    assert [(r["source"], r["status"], r["feasible"]) for r in records] == [("baseline", "success", True)]
    assert records[0]["constraints"] == {"g": 1.5, "h": 0.35}
