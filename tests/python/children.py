"""Child scripts run under mpirun, with the module and the OpenMDAO of this test run."""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def launch(processes, folder, child, *args):
    """The finished mpirun of the child on that many processes, in folder."""
    folder.mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]), PYTHONUNBUFFERED="1",
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OPENBLAS_NUM_THREADS="1")
    return subprocess.run(["mpirun", "--oversubscribe", "-np", str(processes), sys.executable, str(child), *args],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=150)
