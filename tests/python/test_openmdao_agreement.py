"""The stand-in against the real OpenMDAO: the same problems, built with each,
give the optimizer the same metadata, values, totals and errors.

Runs in the real pass only (it needs both packages)."""

import os
import pickle
import subprocess
from pathlib import Path

import numpy as np
import openmdao
import pytest

import paths

VIEW = Path(__file__).resolve().parent / "openmdao_view.py"
REAL = Path(openmdao.__file__).resolve().parents[1]

pytestmark = pytest.mark.skipif(paths.is_stand_in(openmdao),
                                reason="compares the stand-in with the real OpenMDAO; runs in the real pass")


def view_with(folder, out):
    env = dict(os.environ, EGO_TEST_OPENMDAO=str(folder), OPENMDAO_REPORTS="0")
    done = subprocess.run(["/usr/bin/python3", str(VIEW), str(out)], env=env, capture_output=True, timeout=120,
                          cwd=out.parent)
    assert done.returncode == 0, done.stderr.decode()
    return pickle.loads(out.read_bytes())


def is_array(value):
    return isinstance(value, tuple) and len(value) == 4 and value[0] == "ndarray"


def differences(stand_in, real, where=""):
    """Where the two views differ. Derivatives and what is recovered from them
    (finite differences either way) agree within a tolerance."""
    if isinstance(real, dict) and isinstance(stand_in, dict):
        if list(stand_in) != list(real):
            return [f"{where}: keys {list(stand_in)} != {list(real)}"]
        return [d for key in real for d in differences(stand_in[key], real[key], f"{where}/{key}")]
    if is_array(real) and is_array(stand_in):
        if real[1:3] == stand_in[1:3] and ("/totals" in where or "/linear_" in where):
            return [] if np.allclose(stand_in[3], real[3], rtol=1e-5, atol=1e-6) else \
                [f"{where}: {stand_in!r} != {real!r}"]
    elif isinstance(real, (list, tuple)) and isinstance(stand_in, (list, tuple)) and len(real) == len(stand_in):
        return [d for i, (a, b) in enumerate(zip(stand_in, real)) for d in differences(a, b, f"{where}[{i}]")]
    return [] if stand_in == real else [f"{where}: {stand_in!r} != {real!r}"]


@pytest.fixture(scope="module")
def views(tmp_path_factory):
    folder = tmp_path_factory.mktemp("views")
    return view_with(paths.STAND_IN, folder / "stand_in.pickle"), view_with(REAL, folder / "real.pickle")


@pytest.mark.parametrize("problem", ["scaled", "scaled, parsed", "scaled without a bound, parsed", "chained",
                                     "chained, parsed", "failures", "misbuilt", "not set up", "aliased, parsed",
                                     "two aliases on one output, parsed"])
def test_the_stand_in_gives_what_openmdao_gives(views, problem):
    stand_in, real = views
    found = differences(stand_in[problem], real[problem], problem)
    assert not found, "the stand-in differs from OpenMDAO:\n" + "\n".join(found)
