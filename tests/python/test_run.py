"""run on one process, and whole runs in processes of their own: killed and restarted, interrupted under
MPI."""

import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import openmdao
import tarnwick.base.ego as ego

import paths
from children import Job, child_env, launch
from problems import (forrester, hartmann3_problem, make_problem, quadratic_problem, sine, sine_problem,
                      squared_bound_problem, steep_row_problem, sum_equality_problem, wide_problem, write_saved_doe)

HERE = Path(__file__).resolve().parent
CHILD = HERE / "run_child.py"


def test_run_returns_a_copy_and_sets_its_controls(in_tmp_dir, capsys):
    opt = ego.ego_optimizer(quadratic_problem(), n_doe=4, ego_n_iters=0)
    opt.low_ei_iteration_limit, opt.low_ei_retry_multiplier, opt.consecutive_low_ei_iterations = 7, 7, 7
    x_opt, objective_opt = opt.run()
    assert (opt.low_ei_iteration_limit, opt.low_ei_retry_multiplier, opt.consecutive_low_ei_iterations) == (3, 2, 0)
    assert isinstance(x_opt, np.ndarray) and x_opt.dtype == np.float64 and isinstance(objective_opt, float)
    best = [i for i, ok in enumerate(opt.feasible_data) if ok]
    best = min(best, key=lambda i: opt.objective_data[i])
    assert x_opt.tolist() == opt.x_data[best].tolist()
    x_opt[0] += 1.0
    assert x_opt.tolist() != opt.x_data[best].tolist()
    assert capsys.readouterr().out.splitlines()[-1].startswith(
        "EGO:INFO Final verification complete: total verification time=")


@pytest.mark.parametrize("n_multi_start", [10, 20])
def test_start_sets_that_run_out_of_unknown_designs_do_not_end_the_run(in_tmp_dir, capsys, n_multi_start):
    """Where EI is flat the infill is often a start design, and centred starts of one size lie on one grid:
    later centred sets of that size cannot avoid every known design. Such sets are drawn at random positions
    within their cells, said once; the run spends its whole budget and never analyses a design twice."""
    opt = ego.ego_optimizer(hartmann3_problem(), n_doe=10, ego_n_iters=40, seed=0, n_multi_start=n_multi_start,
                            ego_tol=0.0)
    opt.run()
    printed = capsys.readouterr().out
    assert printed.count(RANDOM_POSITIONS) == 1
    designs = np.array([record["design_vector"] for record in history_records("ego_history.json")])
    assert len(designs) == 1 + 10 + 40
    distances = np.linalg.norm(designs[:, None, :] - designs[None, :, :], axis=2)  # the box is [0, 1]^3
    assert (distances[np.triu_indices(len(designs), 1)] >= 1e-10).all()


@pytest.mark.parametrize("make, x_best, f_best", [
    (sine_problem, [0.518209], -0.951209),
    (lambda: sum_equality_problem(1.0), [0.2, 0.8], 0.02),
    (lambda: sum_equality_problem(2.0, 3), [1.0, 1.0, 0.4], 0.5),
], ids=["one variable", "x0 + x1 = 1", "x0 + x1 = 2 in the cube"])
def test_one_free_direction_spends_the_whole_budget_with_ego_tol_0(in_tmp_dir, capsys, make, x_best, f_best):
    """One free direction: a centred start set of a given size is the same for every seed, so once an unmoved
    start has become an infill on one of its cell centres, it cannot be drawn. The starts then lie at random
    positions within their cells, and the run analyses every infill of its budget, never a design twice."""
    n_doe, n_iters = 5, 15
    opt = ego.ego_optimizer(make(), n_doe=n_doe, ego_n_iters=n_iters, seed=0, ego_tol=0.0)
    x_opt, objective_opt = opt.run()
    records = history_records("ego_history.json")
    assert [record["source"] for record in records].count("infill") == n_iters
    printed = capsys.readouterr().out
    assert printed.count(RANDOM_POSITIONS) == 1
    assert "nothing is left to search" not in printed
    designs = np.array([record["design_vector"] for record in records])
    distances = np.linalg.norm(designs[:, None, :] - designs[None, :, :], axis=2)  # the boxes are unit boxes
    assert (distances[np.triu_indices(len(designs), 1)] >= 1e-10).all()
    # Where EI is zero the last infills are arbitrary: near the optimum only what the objective tells apart.
    np.testing.assert_allclose(x_opt, x_best, atol=2e-3)
    assert objective_opt == pytest.approx(f_best, abs=1e-5)


RANDOM_POSITIONS = ("free of known designs at the cell centres; drawing them at random positions within their "
                    "cells. Later start sets that cannot be drawn at the cell centres are drawn the same way "
                    "without this notice.")


def confirmations(printed):
    """(searched, outcome) of every confirmation: whether its start set was drawn, and its last line."""
    found, drawn = [], None
    for line in printed.splitlines():
        if "fresh conditional-transform EI confirmation starts..." in line:
            drawn = False
        elif line.startswith("EGO:INFO EI confirmation start-point generation complete: "):
            drawn = True
        elif ("EI confirmation found no acceptable infill" in line or "fresh EI confirmation starts free of known "
              "designs; no confirmation search ran" in line or "EI convergence confirmation after" in line):
            found.append((drawn, line))
    return found


@pytest.mark.parametrize("make, n_doe, x_best", [
    (lambda: squared_bound_problem(forrester, 0.5, 1.0), 5, 0.5 ** 0.5),
    (lambda: squared_bound_problem(sine, 0.2, 0.5), 3, 0.2 ** 0.5),
    (lambda: squared_bound_problem(sine, 0.2, 0.5), 4, 0.2 ** 0.5),
    (lambda: squared_bound_problem(sine, 0.2, 0.5, fixed=[0.2, 0.4, 0.6, 0.8]), 4, 0.2 ** 0.5),
], ids=["forrester", "sine, 3 DOE designs", "sine, 4 DOE designs", "sine, four entries fixed"])
def test_one_free_direction_stops_by_the_low_ei_rule(in_tmp_dir, capsys, make, n_doe, x_best):
    """One free direction with an active nonlinear bound at the optimum and the default ego_tol: once a known
    design sits on a centre of the first level's cells, its start set is drawn at random positions within
    them, so the first level still supports the low-EI stop, and a confirmation set that cannot be drawn at
    its centres is drawn so too. The run stops early, hardly analysing a design again."""
    n_iters = 40
    opt = ego.ego_optimizer(make(), n_doe=n_doe, ego_n_iters=n_iters, seed=0)
    x_opt, _ = opt.run()
    printed = capsys.readouterr().out
    assert "EGO converged after 3 consecutive confirmed low-EI iterations" in printed
    assert printed.count(RANDOM_POSITIONS) == 1
    records = history_records("ego_history.json")
    infills = [i for i, record in enumerate(records) if record["source"] == "infill"]
    assert len(infills) <= 20
    x0 = np.array([record["design_vector"][0] for record in records])  # the box of x0 is [0, 1]
    repeats = sum(np.min(np.abs(x0[:i] - x0[i])) < 1e-6 for i in infills)
    assert repeats <= 2
    # Every confirmation that was started ran a search, or says that its start set could not be drawn.
    for drawn, line in confirmations(printed):
        assert drawn == ("no confirmation search ran" not in line), line
    assert x_opt[0] == pytest.approx(x_best, abs=1e-3)


CLOUD_AT_RANDOM_POSITIONS = ("Unable to draw the reference cloud free of known designs at the cell centres; "
                             "drawing it at random positions within its cells.")


def one_variable_on(lower, upper):
    return make_problem(inputs={"x": 0.5}, outputs={"f": 0.0}, compute=lambda v: {"f": forrester(v["x"])},
                        design_vars=[("x", dict(lower=lower, upper=upper))])


# (problem, start, the column and box of its free direction); every start lies on a centre of the 100 cells
CELL_CENTRE_STARTS = {
    "one variable": (sine_problem, 0.375, 0, (0.0, 1.0)),
    "the first centre": (sine_problem, 0.005, 0, (0.0, 1.0)),
    "the last centre of [-1, 1]": (lambda: one_variable_on(-1.0, 1.0), 0.99, 0, (-1.0, 1.0)),
    "a fixed entry": (lambda: squared_bound_problem(forrester, 0.5, 0.125, fixed=[0.4]), [0.125, 0.4], 0,
                      (0.0, 1.0)),
    "x0 + x1 = 1": (lambda: sum_equality_problem(1.0), [0.875, 0.125], 0, (0.0, 1.0)),
    "x0 + x1 = 2 in the cube": (lambda: sum_equality_problem(2.0, 3), [1.0, 1.0, 0.625], 2, (0.0, 1.0)),
}


@pytest.mark.parametrize("case", CELL_CENTRE_STARTS)
def test_a_start_on_a_centre_of_the_reference_cloud_runs_as_any_other(in_tmp_dir, capsys, case):
    """With one free direction the centred reference cloud of the spread report is the 100 cell centres for
    every seed, so it cannot avoid a baseline on one of them. It is drawn at random positions within those
    cells instead, said once, and the run spends its budget."""
    make, start, free, (lower, upper) = CELL_CENTRE_STARTS[case]
    prob = make()
    prob.set_val("x", start)
    n_doe, n_iters = 5, 3
    opt = ego.ego_optimizer(prob, n_doe=n_doe, ego_n_iters=n_iters, seed=0, ego_tol=0.0)
    opt.run()
    records = history_records("ego_history.json")
    assert [record["source"] for record in records] == ["baseline"] + ["doe"] * n_doe + ["infill"] * n_iters
    assert capsys.readouterr().out.count(CLOUD_AT_RANDOM_POSITIONS) == 1
    cloud = opt.conditional_lhs_reference_points
    assert cloud.shape == (100, len(opt.active_labels))
    cells = np.floor((cloud[:, free] - lower) / (upper - lower) * 100)
    assert sorted(cells.tolist()) == list(range(100))
    baseline = np.array(records[0]["design_vector"])
    assert np.min(np.linalg.norm(cloud - baseline, axis=1)) > 1e-10


def test_a_restart_from_a_centre_draws_its_cloud_with_its_first_start_set(in_tmp_dir, capsys):
    """A restart that reuses the saved DOE draws the reference cloud with its first start set, away from
    every known design: from a baseline on a cell centre, it searches and analyses its infill designs."""
    for start in (0.3, 0.375):
        prob = sine_problem()
        prob.set_val("x", start)
        ego.ego_optimizer(prob, n_doe=5, ego_n_iters=2, seed=0, ego_tol=0.0).run()
    printed = capsys.readouterr().out
    assert "Reused saved DOE samples" in printed and "nothing is left to search" not in printed
    assert printed.count(CLOUD_AT_RANDOM_POSITIONS) == 1
    sources = [record["source"] for record in history_records("ego_history.json")]
    assert sources == ["baseline"] + ["doe"] * 5 + ["infill"] * 2 + ["baseline"] + ["infill"] * 2


# OpenMDAO's complex step on the row of 1e300 overflows in its real part, which it drops.
@pytest.mark.filterwarnings("ignore:overflow encountered in multiply:RuntimeWarning")
@pytest.mark.parametrize("size", [1e155, 1e300])
def test_a_linear_row_of_any_finite_size_runs_to_the_end(in_tmp_dir, capsys, size):
    """size*(x0 - x1) <= 0: the infill search once died in its QP, whose squared norms overflowed. Every design
    meets the row exactly (its tolerance is 1e-3 / size), and the search ends at the optimum on its edge."""
    opt = ego.ego_optimizer(steep_row_problem(size), n_doe=6, ego_n_iters=4, seed=0, n_multi_start=4)
    x_opt, f_opt = opt.run()
    records = opt.history_records
    assert [r["source"] for r in records[:7]] == ["baseline"] + ["doe"] * 6
    assert len(records) > 7 and {r["source"] for r in records[7:]} == {"infill"}
    assert all(r["feasible"] for r in records)
    designs = np.array(opt.x_data)
    assert np.all(designs[:, 0] <= designs[:, 1]), designs
    printed = capsys.readouterr().out
    assert "SLSQP stopped" not in printed
    if not paths.is_stand_in(openmdao):  # the stand-in's ExecComp partials are differences, not a complex step
        assert "where the model predicts" not in printed  # analysed values are the model's up to their rounding
    assert np.abs(x_opt - 0.3).max() < 0.05 and f_opt < 5e-3, (x_opt, f_opt)


def test_linear_constraints_that_leave_a_single_design_are_named_in_the_doe_error(in_tmp_dir):
    opt = ego.ego_optimizer(sum_equality_problem(2.0), n_doe=10, ego_n_iters=5)
    with pytest.raises(RuntimeError) as raised:
        opt.run()
    assert str(raised.value) == (
        "Unable to generate constrained DOE: Unable to create a unique conditional LHS after 10 complete-design "
        "attempts. The linear constraints leave a single feasible design within the design-variable bounds.")


def history_records(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)["samples"]


def temporaries(directory):
    return sorted(p.name for p in Path(directory).iterdir() if ".tmp-" in p.name)


def test_killed_runs_leave_a_whole_history_and_no_temporary_files(tmp_path):
    """SIGKILL at random moments, then restart in the same directory: the file always parses and holds every
    sample whose successor's analysis had begun; a restarted run that wrote removed the killed writers' files."""
    rng = random.Random(5)
    history = tmp_path / "ego_history.json"
    held = 0
    for round_ in range(8):
        child = subprocess.Popen([sys.executable, str(CHILD), "long"], cwd=tmp_path, env=child_env(),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(rng.uniform(0.3, 1.2))
        child.send_signal(signal.SIGKILL)
        printed, _ = child.communicate()
        assert child.returncode in (-signal.SIGKILL, 0), printed[-2000:]  # killed, or done just before
        headers = len(re.findall(r"^EGO:INFO .*: analysis \d+$", printed, re.MULTILINE))
        records = history_records(history) if history.exists() else []
        assert [r["sample_id"] for r in records] == list(range(len(records)))
        # each analysis begun after another one means that one was recorded
        assert len(records) >= held + max(headers - 1, 0), (round_, len(records), held, headers)
        if headers >= 2:  # this run wrote at least once: only its own temporary file may remain
            assert all(f".tmp-{child.pid}-" in name for name in temporaries(tmp_path)), temporaries(tmp_path)
        held = len(records)
    done = subprocess.run([sys.executable, str(CHILD), "short"], cwd=tmp_path, env=child_env(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert len(history_records(history)) > held
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("args, rank", [(["interrupt", "1"], 1), (["interrupt", "0"], 0), (["interrupt-print"], 0)])
def test_an_interrupt_on_one_rank_aborts_every_rank(tmp_path, args, rank):
    job = launch(3, tmp_path, CHILD, *args, timeout=100)
    assert job.returncode != 0
    said = job.said("EGO: rank ", "stderr") + job.said("EGO: rank ")
    assert len(said) == 1, job.shown()
    assert said[0].startswith(f"{rank} ") and "KeyboardInterrupt" in said[0] and "aborting" in said[0], said
    assert not any("RESULT" in job.out(rank) for rank in job.ranks), job.shown()


def doe_run(folder, processes, n_doe, stop_after=None):
    """(this run's validator line, its DOE designs): a run with that n_doe under mpirun; with stop_after, every
    process ends after that many DOE analyses and there are no designs."""
    stop = [] if stop_after is None else [str(stop_after)]
    job = launch(processes, folder, CHILD, "doe", n_doe, *stop)
    assert job.returncode == (0 if stop_after is None else 3), job.shown()
    lines = [line.removeprefix("EGO:INFO ") for line in job.out(0).splitlines()]
    said = next(line for line in lines if line.startswith(("No DOE history JSON", "DOE history JSON", "Saved DOE",
                                                           "Loaded ")))
    return said, [json.loads(line[4:]) for line in lines if line.startswith("DOE [")]


COUNT = "Saved DOE count does not match the current n_doe."
EXACTLY = "Saved DOE history does not contain exactly n_doe successful DOE samples."


@pytest.mark.parametrize("processes", [1, 3])
@pytest.mark.parametrize("runs", [
    # n_doe, DOE analyses before the process ends (None: the whole run), the validator's line ("Loaded": reused)
    [(6, 3, "No DOE history JSON was found."), (3, None, COUNT), (3, None, "Loaded")],
    [(3, None, "No DOE history JSON was found."), (6, 3, COUNT), (6, None, EXACTLY), (6, None, "Loaded")],
], ids=["a DOE of 6 stopped after 3, then n_doe 3", "a DOE of 3, then one of 6 stopped after 3, then n_doe 6"])
def test_a_restart_reuses_one_whole_doe_of_its_n_doe_only(tmp_path, processes, runs):
    """Stopped DOE analyses never stand in for a DOE of another n_doe, and no DOE is pieced together from the
    records of several runs: the restart analyses a new DOE in full, which the next restart reuses."""
    history = os.path.realpath(tmp_path / "ego_history.json")
    generated = None
    for n_doe, stop_after, said in runs:
        line, designs = doe_run(tmp_path, processes, n_doe, stop_after)
        if said == "Loaded":
            assert line == f"Loaded {n_doe} saved DOE samples from {history}.", (n_doe, line)
            assert designs == [generated]
            continue
        assert line == said, (n_doe, stop_after, line)
        if stop_after is None:
            generated = designs[0]
            saved = [r["design_vector"] for r in history_records(history) if r["source"] == "doe"][-n_doe:]
            assert len(generated) == n_doe and generated == saved


@pytest.mark.parametrize("processes", [None, 3], ids=["one process", "three processes"])
def test_ctrl_c_during_kriging_training_ends_the_run_at_once(tmp_path, processes):
    """SIGINT (under MPI to rank 0) half a second into a training that takes many seconds on 1,201 samples: the
    run ends inside the training, which never completes, as a KeyboardInterrupt elsewhere ends it (raised on one
    process, the job aborted under MPI), and the history file stays whole."""
    job = Job(processes, [sys.executable, CHILD, "train", "1200"], tmp_path)
    try:
        pid, training = None, False
        for line in job.follow(0):
            if line.startswith("PID "):
                pid = int(line.split()[1])
            if line.startswith("EGO:INFO Initial sampling complete"):
                training = True  # the training follows at once
                break
        assert pid is not None and training, job.shown()
        time.sleep(0.5)
        os.kill(pid, signal.SIGINT)
        sent = time.monotonic()
        job.wait(timeout=100)
        took = time.monotonic() - sent
    finally:
        job.kill()
    print(f"the run ended {took:.2f} s after SIGINT")
    # Judged by what rank 0 printed, not by the time taken, which a loaded machine stretches.
    assert "All surrogate training complete" not in job.out(0), job.shown()
    assert not any("RESULT" in job.out(rank) for rank in job.ranks), job.shown()
    if processes:
        said = job.said("EGO: rank ", "stderr") + job.said("EGO: rank ")
        assert said == ["0 received KeyboardInterrupt during run; aborting every rank so that none waits for ever."], (
            job.shown())
    else:
        assert job.returncode == -signal.SIGINT and job.err(0).rstrip().endswith("KeyboardInterrupt"), job.shown()
    assert len(history_records(tmp_path / "ego_history.json")) == 1 + 1200


def test_a_python_thread_runs_on_through_the_native_phases(in_tmp_dir, capsys):
    """A thread beside run() keeps running while the Kriging training, the start-point sampling and the infill
    search compute (several seconds on 801 samples): its longest pause is a small part of the run, however loaded
    the machine (a phase that held the interpreter would pause it for most of the run)."""
    write_saved_doe(800)
    opt = ego.ego_optimizer(wide_problem(), n_doe=800, ego_n_iters=1, seed=1, n_multi_start=10)
    ticks, done = [], threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    started = time.monotonic()
    try:
        opt.run()
    finally:
        done.set()
        thread.join()
    took = time.monotonic() - started
    longest_pause = float(np.max(np.diff(ticks)))
    print(f"run took {took:.2f} s; longest pause of the thread {longest_pause:.3f} s", file=sys.__stderr__)
    assert "All surrogate training complete" in capsys.readouterr().out
    assert longest_pause < 0.1 * took
