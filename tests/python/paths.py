"""Where the tests find the built module and OpenMDAO.

EGO_TEST_OPENMDAO names the folder that holds the `openmdao` package to test
against: the stand-in (stand_in/) or an unpacked real OpenMDAO. Without it the
tests use the real OpenMDAO when it is importable, else the stand-in.
"""

import importlib.util
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
STAND_IN = ROOT / "stand_in"


def prepare():
    """Puts the built module and the chosen OpenMDAO on sys.path; returns the openmdao module."""
    os.environ.setdefault("OPENMDAO_REPORTS", "0")  # no report folders in the working directory
    if importlib.util.find_spec("tarnwick") is None:
        sys.path.insert(0, str(ROOT / "build" / "python"))
    chosen = os.environ.get("EGO_TEST_OPENMDAO")
    if chosen:
        sys.path.insert(0, str(Path(chosen).resolve()))
    else:
        if importlib.util.find_spec("openmdao") is None:
            sys.path.append(str(STAND_IN))
    import openmdao

    if chosen and not Path(openmdao.__file__).resolve().is_relative_to(Path(chosen).resolve()):
        raise ImportError(f"EGO_TEST_OPENMDAO={chosen}, but openmdao was imported from {openmdao.__file__}")
    return openmdao


def is_stand_in(openmdao):
    return getattr(openmdao, "IS_STAND_IN", False)
