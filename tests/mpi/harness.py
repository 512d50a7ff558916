"""Helpers for the MPI tests: every script runs on 3 ranks under a time limit
(set by CTest); a check gathers each rank's view to rank 0 and fails the whole
job, on every rank, when any rank's view is wrong.

What a rank prints is read by captured(), inside that rank, and compared after
a gather: never from the job's console, where mpirun forwards each rank's
output piece by piece and one rank's line can be cut by another's. A job
that must abort is judged by expect_abort.sh from each rank's own output
file."""

import io
import os
import shutil
import sys
import tempfile
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
import paths  # noqa: E402

paths.prepare()  # the built module and the OpenMDAO that EGO_TEST_OPENMDAO names

from mpi4py import MPI  # noqa: E402

COMM = MPI.COMM_WORLD
RANK = COMM.rank
_results = []
_work_dirs = []


def in_work_dir():
    """Moves every rank into one fresh working directory (made by rank 0, removed by finish)."""
    path = COMM.bcast(tempfile.mkdtemp(prefix="ego_mpi_") if RANK == 0 else None, root=0)
    os.chdir(path)
    _work_dirs.append(path)
    return path


def everywhere(value):
    """Every rank's value, in rank order, on every rank."""
    return COMM.allgather(value)


def outcome(call):
    """('ok', value) or ('error', 'Kind: text') of a call on this rank."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the kind is part of the outcome
        return ("error", f"{type(error).__name__}: {error}")


def captured(call):
    """(outcome(call), the text that this rank wrote to sys.stdout meanwhile)."""
    saved, sys.stdout = sys.stdout, io.StringIO()
    try:
        result = outcome(call)
        return result, sys.stdout.getvalue()
    finally:
        sys.stdout = saved


def assert_equal(actual, expected):
    assert actual == expected, f"{actual!r} != {expected!r}"


def check(name, test):
    """Runs test(); a test returns normally or raises AssertionError on this rank.

    Make the collective calls before check: a test that stops early on one
    rank would leave the others waiting in a collective call inside it."""
    try:
        test()
        failure = ""
    except Exception:  # noqa: BLE001
        failure = traceback.format_exc()
    failures = COMM.gather(failure, root=0)
    if RANK == 0:
        bad = [(rank, text) for rank, text in enumerate(failures) if text]
        for rank, text in bad:
            print(f"FAILED {name} on rank {rank}:\n{text}", flush=True)
        _results.append(not bad)
        if not bad:
            print(f"ok {name}", flush=True)


def finish():
    """Prints the closing line on rank 0 and exits non-zero on any failure."""
    passed = COMM.bcast(sum(_results) if RANK == 0 else None, root=0)
    failed = COMM.bcast(len(_results) - sum(_results) if RANK == 0 else None, root=0)
    if RANK == 0:
        print(f"{passed} passed, {failed} failed", flush=True)
        os.chdir(ROOT)
        for path in _work_dirs:
            shutil.rmtree(path, ignore_errors=True)
    sys.exit(1 if failed else 0)
