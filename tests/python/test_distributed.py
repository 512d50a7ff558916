"""A constraint on a distributed output, run on 1 to 4 processes: every entry is
modelled and judged whatever the number of processes, so the history file is
the same, byte for byte."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import openmdao
import pytest

import paths

HERE = Path(__file__).resolve().parent
CHILD = HERE / "distributed_child.py"

pytestmark = [
    pytest.mark.skipif(paths.is_stand_in(openmdao), reason="the OpenMDAO stand-in has no distributed outputs"),
    pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed"),
]

# What the formulation report and the training print when all six entries are modelled.
MODELLED = {"nonlinear": ["Constraint responses: 6 total (0 linear, 6 nonlinear)",
                          "Training nonlinear Kriging model 6/6 (g[5])"],
            "linear": ["Constraint responses: 6 total (6 linear, 0 nonlinear)", "g[5]: 1.6*x[0] +0.5*x[1] <= 1"]}


def run_on(processes, folder):
    """{kind: (the console of its run, the returned design)} of both runs on that many processes."""
    folder.mkdir()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]), PYTHONUNBUFFERED="1",
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OPENBLAS_NUM_THREADS="1")
    done = subprocess.run(["mpirun", "--oversubscribe", "-np", str(processes), sys.executable, str(CHILD)],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=150)
    assert done.returncode == 0, (processes, done.stdout[-3000:], done.stderr[-3000:])
    # console, kind, design, objective, console, kind, ...: each run's console ends at its RESULT line
    parts = re.split(r"^RESULT (\w+) (\[.*\]) \S+$", done.stdout, flags=re.MULTILINE)
    assert len(parts) == 7, done.stdout[-3000:]
    return {parts[i + 1]: (parts[i], np.array(json.loads(parts[i + 2]))) for i in (0, 3)}


def test_a_distributed_constraint_gives_the_same_history_on_1_to_4_processes(tmp_path):
    from distributed_child import constraint_values  # needs the real OpenMDAO's utilities

    histories = {"nonlinear": {}, "linear": {}}
    for processes in range(1, 5):
        for kind, (printed, x_opt) in run_on(processes, tmp_path / str(processes)).items():
            histories[kind][processes] = (tmp_path / str(processes) / kind / "ego_history.json").read_bytes()
            assert all(line in printed for line in MODELLED[kind]), (kind, processes, printed[-3000:])
            assert constraint_values(x_opt, kind == "linear").max() <= 1.0 + 1e-3, (kind, processes, x_opt)
    for kind, by_processes in histories.items():
        assert all(history == by_processes[1] for history in by_processes.values()), kind
        records = json.loads(by_processes[1])["samples"]
        assert records and all(len(record["constraints"]["g"]) == 6 for record in records), kind
