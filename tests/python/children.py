"""Child scripts run under mpirun, with the module and the OpenMDAO of this test run.

mpirun forwards each process's output as it comes, piece by piece: a print under PYTHONUNBUFFERED writes its
parts one by one, and a block-buffered pipe is flushed at any byte. On its console one process's line can
therefore be cut by another's, the more so on a loaded machine. A test reads what each process wrote from the
file that mpirun keeps for that process alone (--output-filename): whole lines, in the order that process wrote
them. The consoles serve to show a failure, never to judge one. A child still prints each line in one write (one
f-string, not print's several arguments), so that its line is whole wherever it is read."""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def child_env(**extra):
    """The environment of a child: this run's module and OpenMDAO, unbuffered output, mpirun as root allowed."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]), PYTHONUNBUFFERED="1",
                OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OPENBLAS_NUM_THREADS="1", **extra)


def _read(path):
    try:
        return path.read_bytes().decode("utf-8", "backslashreplace")
    except FileNotFoundError:  # a process that never started
        return ""


class Job:
    """A command run under mpirun on `processes` processes (None: run as it is, one process, no mpirun), in cwd.

    Each process's stdout and stderr are kept in files of its own under a fresh folder in `outputs` (default:
    cwd), and the job's console in two more, so that no pipe fills while a test waits: out(rank) and err(rank)
    read them, lines(rank, start) picks whole lines, follow(rank) reads a running job's stdout line by line."""

    def __init__(self, processes, command, cwd, outputs=None, env=None):
        self.processes = processes
        self.folder = Path(tempfile.mkdtemp(prefix="outputs-", dir=outputs or cwd))
        launcher = [] if processes is None else ["mpirun", "--oversubscribe", "--output-filename",
                                                 str(self.folder / "ranks"), "-np", str(processes)]
        with open(self.folder / "console.out", "wb") as out, open(self.folder / "console.err", "wb") as err:
            self.process = subprocess.Popen(launcher + [str(part) for part in command], cwd=cwd,
                                            env=env or child_env(), stdout=out, stderr=err)
        self.returncode = None

    @property
    def ranks(self):
        return range(1 if self.processes is None else self.processes)

    def wait(self, timeout=150):
        """Waits for the job's end (killing it after timeout seconds); returns self."""
        try:
            self.returncode = self.process.wait(timeout=timeout)
        finally:
            self.kill()
        return self

    def kill(self):
        """Ends the job if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def _file(self, rank, stream):
        if self.processes is None:
            return self.folder / f"console.{stream[3:]}"  # stdout -> console.out
        # ranks/<job>/rank.<rank>/<stream>, the rank's number padded to the width of the largest one
        found = [path for path in self.folder.glob(f"ranks/*/rank.*/{stream}")
                 if int(path.parent.name.split(".")[1]) == rank]
        return found[0] if found else self.folder / "missing"

    def out(self, rank):
        """What that process wrote to its stdout."""
        return _read(self._file(rank, "stdout"))

    def err(self, rank):
        """What that process wrote to its stderr."""
        return _read(self._file(rank, "stderr"))

    def lines(self, rank, start="", stream="stdout"):
        """That process's whole lines that start with `start`, without it."""
        text = self.out(rank) if stream == "stdout" else self.err(rank)
        return [line[len(start):] for line in text.splitlines() if line.startswith(start)]

    def said(self, start, stream="stdout"):
        """Every process's lines that start with `start` (without it), in rank order."""
        return [line for rank in self.ranks for line in self.lines(rank, start, stream)]

    def follow(self, rank=0, timeout=150):
        """That process's stdout lines as it writes them, until the job ends and all is read."""
        path, position, pending = None, 0, b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = self.process.poll() is not None
            if path is None or not path.exists():
                path = self._file(rank, "stdout")
            if path.exists():
                with open(path, "rb") as file:
                    file.seek(position)
                    chunk = file.read()
                position += len(chunk)
                *whole, pending = (pending + chunk).split(b"\n")
                for line in whole:
                    yield line.decode("utf-8", "backslashreplace")
            if ended:
                break
            time.sleep(0.02)

    def shown(self):
        """Every process's output and the console's ends, for an assertion's message."""
        parts = [f"--- console (status {self.returncode}):\n{_read(self.folder / 'console.out')[-2000:]}"
                 f"{_read(self.folder / 'console.err')[-2000:]}"]
        if self.processes is not None:
            parts += [f"--- process {rank}:\n{self.out(rank)[-2000:]}{self.err(rank)[-2000:]}" for rank in self.ranks]
        return "\n".join(parts)


def launch(processes, folder, child, *args, outputs=None, timeout=150):
    """The finished mpirun of the child script on that many processes, in folder (made here)."""
    folder.mkdir(exist_ok=True)
    return Job(processes, [sys.executable, child, *args], folder, outputs).wait(timeout)


def run_and_print(prob, **options):
    """In a child: runs ego_optimizer(prob, **options). Every process prints "ERROR" and the error when it raises;
    else process 0 prints "RESULT", the design and the objective, and "MATRIX", the affine model's matrix as JSON.
    True when it ran."""
    import json

    import numpy as np
    from mpi4py import MPI

    from tarnwick.base.ego import ego_optimizer

    try:
        optimizer = ego_optimizer(prob, **options)
        x_opt, objective = optimizer.run()
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        print(f"ERROR {type(error).__name__}: {error}", flush=True)
        return False
    if MPI.COMM_WORLD.rank == 0:
        print(f"RESULT {json.dumps(np.asarray(x_opt).tolist())} {float(objective)!r}", flush=True)
        print(f"MATRIX {json.dumps(np.asarray(optimizer.linear_matrix).tolist())}", flush=True)
    return True
