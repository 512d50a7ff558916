"""Test set-up: the built module from build/python and, where the real OpenMDAO
is missing, the repository's stand-in."""

import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))
try:
    import tarnwick.base.ego  # noqa: F401
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "python"))
try:
    import openmdao  # noqa: F401
except ImportError:
    sys.path.append(str(ROOT / "stand_in"))

import pytest  # noqa: E402


@pytest.fixture
def in_tmp_dir(tmp_path, monkeypatch):
    """Run the test in a fresh working directory (the history file lives there)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
