"""Distributed outputs and design variables, run on 1 to 6 processes: every entry
is modelled and judged with its own bounds and scalers whatever the number of
processes, so the history file is the same, byte for byte; a declaration that
only one process finds fault with is raised on every process."""

import json
import re
import shutil
from pathlib import Path

import numpy as np
import openmdao
import pytest

import paths
from children import launch

HERE = Path(__file__).resolve().parent
CHILD = HERE / "distributed_child.py"
BOUNDS_CHILD = HERE / "distributed_bounds_child.py"
MIXED_CHILD = HERE / "mixed_distribution_child.py"

pytestmark = [
    pytest.mark.skipif(paths.is_stand_in(openmdao), reason="the OpenMDAO stand-in has no distributed outputs"),
    pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed"),
]

# What the formulation report and the training print when all six entries are modelled.
MODELLED = {"nonlinear": ["Constraint responses: 6 total (0 linear, 6 nonlinear)",
                          "Training nonlinear Kriging model 6/6 (g[5])"],
            "linear": ["Constraint responses: 6 total (6 linear, 0 nonlinear)", "g[5]: 1.6*x[0] +0.5*x[1] <= 1"]}


def run_on(processes, folder, child=CHILD, *args):
    """{kind: (the console of its run, the returned design)} of every run on that many processes."""
    job = launch(processes, folder, child, *args)
    assert job.returncode == 0, (processes, job.shown())
    # console, kind, design, objective, console, kind, ...: each run's console ends at its RESULT line
    parts = re.split(r"^RESULT (\w+) (\[.*\]) \S+$", job.out(0), flags=re.MULTILINE)
    assert len(parts) % 3 == 1 and len(parts) > 1, job.shown()
    return {parts[i + 1]: (parts[i], np.array(json.loads(parts[i + 2]))) for i in range(0, len(parts) - 1, 3)}


def test_distributed_variables_give_the_same_history_on_1_to_4_processes_in_either_derivative_mode(tmp_path):
    """In reverse mode OpenMDAO gives zero derivatives of the entries of g held by other processes: the linear
    run then took g[5] <= 1 for 0 <= 1. A distributed design variable of two columns is set by rows."""
    from distributed_child import constraint_values  # needs the real OpenMDAO's utilities

    histories = {"nonlinear": {}, "linear": {}, "matrix": {}}
    for mode, processes in [("fwd", 1), ("fwd", 2), ("fwd", 3), ("fwd", 4), ("rev", 1), ("rev", 2), ("rev", 3)]:
        folder = tmp_path / f"{mode}{processes}"
        for kind, (printed, x_opt) in run_on(processes, folder, CHILD, mode).items():
            histories[kind][mode, processes] = (folder / kind / "ego_history.json").read_bytes()
            assert all(line in printed for line in MODELLED.get(kind, [])), (kind, mode, processes, printed[-3000:])
            assert constraint_values(x_opt[-2:], kind == "linear").max() <= 1.0 + 1e-3, (kind, processes, x_opt)
    for kind, by_run in histories.items():
        assert all(history == by_run["fwd", 1] for history in by_run.values()), (kind, [
            run for run, history in by_run.items() if history != by_run["fwd", 1]])
        records = json.loads(by_run["fwd", 1])["samples"]
        assert records and all(len(record["constraints"]["g"]) == 6 for record in records), kind
    assert np.array(json.loads(histories["matrix"]["fwd", 1])["samples"][0]["design_variables"]["w"]).shape == (5, 2)


def test_distributed_and_whole_design_variables_give_forward_modes_history_in_every_mode(tmp_path):
    """OpenMDAO's own reverse-mode derivatives there read ds/dy as 2 times the number of processes, zero for the
    entries of g other processes hold, and the serial copy of x as if only local: runs then broke s <= 0.4."""
    from mixed_distribution_child import G_UPPER, H_UPPER, S_UPPER

    histories = {}
    for mode, processes in [("fwd", 1), ("rev", 2), ("auto", 2), ("fwd", 3), ("rev", 3), ("rev", 4)]:
        folder = tmp_path / f"{mode}{processes}"
        job = launch(processes, folder, MIXED_CHILD, mode)
        assert job.returncode == 0, (mode, processes, job.shown())
        assert not any("departs from the affine model" in job.out(rank) for rank in job.ranks), (
            mode, processes, job.shown())
        histories[mode, processes] = (folder / "ego_history.json").read_bytes()
        (result,) = job.lines(0, "RESULT ")
        x_opt = np.array(json.loads(re.fullmatch(r"(\[.*\]) \S+", result).group(1)))
        x, y = x_opt[:-1], x_opt[-1]
        assert x.max() <= G_UPPER + 1e-3 and 2 * y <= S_UPPER + 1e-3 and x.sum() + y <= H_UPPER + 1e-3, (
            mode, processes, x_opt)
    assert all(history == histories["fwd", 1] for history in histories.values()), [
        run for run, history in histories.items() if history != histories["fwd", 1]]
    for record in json.loads(histories["fwd", 1])["samples"]:  # every record judged on the right model
        x, y = np.array(record["design_vector"][:-1]), record["design_vector"][-1]
        met = x.max() <= G_UPPER + 1e-3 and 2 * y <= S_UPPER + 1e-3 and x.sum() + y <= H_UPPER * (1 + 1e-3)
        assert record["feasible"] == met, record


# The formulation report's lines for entries whose declared bounds differ from their neighbours'.
DECLARED = {"nonlinear": ["0.04 <= c[0](", "-1 <= c[5](x[0], x[1], z[0], z[1], z[2], z[3]) <= 0.3, ",
                          "d[5](x[0], x[1], z[0], z[1], z[2], z[3]) >= -0.5, "],
            "linear": ["c[0]: 0.04 <= 0.2*x[0] +0.5*x[1] <= 0.8", "c[5]: -1 <= 1.6*x[0] +0.5*x[1] <= 0.3"]}
BOX = ["z[0] [0.3] [-1:1]", "z[1] [0.3] [0:0.5]", "z[2] [0.3] [0.2:0.9]", "z[3] [0.3] [-0.5:2]"]


def test_bounds_and_scalers_each_process_declares_for_its_own_entries_are_joined(tmp_path):
    from distributed_bounds_child import Z_LOWER, Z_UPPER, C_LOWER, C_UPPER, constraint_values

    histories = {"nonlinear": {}, "linear": {}}
    # on 6 processes, two hold no entry of z
    for mode, processes in [("fwd", 1), ("fwd", 2), ("fwd", 3), ("fwd", 4), ("fwd", 6), ("rev", 2), ("rev", 3)]:
        folder = tmp_path / f"{mode}{processes}"
        for kind, (printed, x_opt) in run_on(processes, folder, BOUNDS_CHILD, "run", mode).items():
            histories[kind][mode, processes] = (folder / kind / "ego_history.json").read_bytes()
            assert all(line in printed for line in DECLARED[kind] + BOX), (kind, processes, printed[-3000:])
            assert "z[1]=0.5, z[2]=2, z[3]=0.25" in printed, (kind, processes)  # 1/ref, entry by entry
            x, z = x_opt[:2], x_opt[2:]
            assert np.all((Z_LOWER <= z) & (z <= Z_UPPER)), (kind, processes, z)
            c, _ = constraint_values(x, z.sum(), kind == "linear")
            assert np.all((C_LOWER - 1e-3 <= c) & (c <= C_UPPER + 1e-3)), (kind, processes, c)
    for kind, by_run in histories.items():
        assert all(history == by_run["fwd", 1] for history in by_run.values()), kind


DIFFERS = "is declared differently on process 1 than on process 0 ("
ALIKE = "): declare it alike on every process."


@pytest.mark.parametrize("fault, message", [
    ("objective", f"Objective 'f' {DIFFERS}'scaler' None on process 0, -1 on process 1{ALIKE}"),
    ("linear", f"Constraint 'c' {DIFFERS}'linear' False on process 0, True on process 1{ALIKE}"),
    ("upper", f"Design variable 'x' {DIFFERS}'upper' 1 on process 0, 2 on process 1{ALIKE}"),
    ("equals", "Constraint 'd' is declared with 'equals' on some of the processes that hold its entries and "
               "without it on others"),
    ("pair", "Objective 'pair' has 2 entries; EGO needs a one-entry objective."),
    ("share", "Objective 'share' has 3 entries (a distributed output: the entries of all processes together); "
              "EGO needs a one-entry objective."),
    ("nan", "Constraint 'c[5]' has a NaN upper bound."),
    ("swapped", "Constraint 'c[3]' has its lower bound 1.5 above its upper bound 1."),
])
def test_a_declaration_refused_is_refused_on_every_process_before_any_analysis(tmp_path, fault, message):
    job = launch(3, tmp_path, BOUNDS_CHILD, "faulty", fault)
    raised = [job.lines(rank, "RAISED ") for rank in job.ranks]
    assert all(len(lines) == 1 and lines[0].startswith(f"ValueError {message}") for lines in raised), (
        raised, job.shown())
    assert not any("analysis" in job.out(rank) for rank in job.ranks), job.shown()
