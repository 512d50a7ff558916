"""Test set-up: the built module from build/python and the OpenMDAO that
EGO_TEST_OPENMDAO names (see paths.py)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import paths  # noqa: E402

openmdao = paths.prepare()

import pytest  # noqa: E402


def pytest_report_header(config):
    kind = "stand-in" if paths.is_stand_in(openmdao) else "real"
    return f"openmdao: {kind} {openmdao.__version__} from {Path(openmdao.__file__).parent}"


@pytest.fixture
def in_tmp_dir(tmp_path, monkeypatch):
    """Run the test in a fresh working directory (the history file lives there)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
