"""The module's surface: names, signatures, docstrings, construction and its controls."""

import ast
import json
import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest

import openmdao.api as om
import tarnwick.base.ego as ego
from mpi4py import MPI

from problems import quadratic_problem

Optimizer = ego.ego_optimizer

# Every method that is bound so far, with its parameters in order and their
# defaults (a name alone: required); "static" marks the static methods.
METHODS = {
    "__init__": ("", ["prob", "n_doe=20", "ego_n_iters=20", "seed=0", "n_multi_start=20", "cstr_tol=0.001",
                      "ei_tol=0.0001", "ego_tol=0.001"]),
    "_print_info": ("static", ["message", "flush=False"]),
    "_serialize_history_value": ("static", ["value"]),
    "_read_history_records": ("", []),
    "_write_history_file": ("", []),
    "_append_history_record": ("", ["x", "evaluation", "sample_source", "feasible"]),
    "_load_saved_doe_history": ("", []),
    "_elapsed_phase_time": ("", []),
    "_parse_problem": ("", []),
    "_metadata_scaling": ("static", ["meta", "size"]),
    "_scale_internal_design": ("", ["x"]),
    "_unscale_internal_design": ("", ["x_scaled"]),
    "_internal_scipy_linear_constraints": ("", []),
    "_initialize_linear_constraints": ("", ["x_reference"]),
    "_initialize_equality_reduction": ("", []),
    "_assemble_linear_constraints": ("", ["x_reference", "totals", "response_values"]),
    "_evaluate_collective": ("", ["x", "label"]),
    "_evaluate_infill_with_backtracking": ("", ["x_infill", "label"]),
    "_closest_successful_backtracking_anchor": ("", ["failed_x"]),
    "_record_failed_design": ("", ["x", "sample_source='unknown'", "save_history=True"]),
    "_record_evaluation": ("", ["x", "evaluation", "sample_source='unknown'", "save_history=True"]),
    "_is_evaluation_feasible": ("", ["x", "evaluation"]),
    "_is_linearly_feasible": ("", ["x", "relative_tol=None"]),
    "_get_active_design_vector": ("", []),
    "_set_design_variables": ("", ["x"]),
    "_response_bounds": ("static", ["meta", "size"]),
    "_constraint_tolerance": ("", ["bound", "relative_tol=None"]),
    "_is_known_point": ("", ["point"]),
    "_normalized_distance": ("", ["first", "second"]),
}


def signature_of(function):
    """(parameter names, {name: default}) from the signature line of a bound function's docstring."""
    line = function.__doc__.splitlines()[0]
    inside = re.match(r"^\w+\((.*)\) -> .*$", line).group(1)
    names, defaults = [], {}
    for part in filter(None, inside.split(", ")):
        name, _, rest = part.partition(":")
        if name == "self":
            continue
        names.append(name)
        if " = " in rest:
            defaults[name] = ast.literal_eval(rest.split(" = ", 1)[1])
    return names, defaults


@pytest.mark.parametrize("name", sorted(METHODS))
def test_method_names_parameters_defaults_and_kind(name):
    kind, parameters = METHODS[name]
    expected_names = [p.split("=")[0] for p in parameters]
    expected_defaults = {p.split("=")[0]: ast.literal_eval(p.split("=", 1)[1]) for p in parameters if "=" in p}
    names, defaults = signature_of(getattr(Optimizer, name))
    assert names == expected_names
    assert defaults == expected_defaults
    for key, value in defaults.items():
        assert type(value) is type(expected_defaults[key]), key
    assert isinstance(Optimizer.__dict__[name], staticmethod) == (kind == "static")


@pytest.mark.parametrize("name", sorted(METHODS))
def test_every_method_has_summary_parameters_and_returns(name):
    text = getattr(Optimizer, name).__doc__.split("\n", 1)[1].strip()  # after the signature line
    summary = text.splitlines()[0] if text else ""
    assert summary.endswith("."), summary
    assert "Parameters\n----------" in text
    assert "Returns\n-------" in text


def test_module_namespace_and_docstrings():
    import mpi4py.MPI
    import numpy

    assert ego.json is json and ego.os is os and ego.perf_counter is time.perf_counter
    assert ego.np is numpy and ego.om is om and ego.MPI is mpi4py.MPI
    assert ego.__doc__
    assert issubclass(ego._InfillSelectionError, RuntimeError)
    assert ego._InfillSelectionError.__doc__ == "Identify a completed acquisition search that found no usable design."
    with pytest.raises(RuntimeError, match="^no design$"):
        raise ego._InfillSelectionError("no design")

    doc = Optimizer.__doc__
    assert doc.splitlines()[0] == "Run a serial EGO algorithm around collective OpenMDAO analyses."
    for word in ("Parameters", "Notes", "prob", "n_doe", "ego_n_iters", "seed", "n_multi_start", "cstr_tol",
                 "ei_tol", "ego_tol", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"):
        assert word in doc, word


CONTROLS = ["n_doe", "ego_n_iters", "seed", "n_multi_start", "cstr_tol", "ei_tol", "ego_tol"]


def test_the_constructor_names_every_error_kind_and_the_readme_properties_are_documented():
    raises = Optimizer.__init__.__doc__.split("Raises\n------\n", 1)[1].split("\n\n", 1)[0]
    assert [line for line in raises.splitlines() if not line.startswith(" ")] == ["TypeError", "ValueError",
                                                                                 "RuntimeError"]
    for name in ("active_labels", "history_file", *CONTROLS):
        doc = getattr(Optimizer, name).__doc__
        assert doc and doc.splitlines()[0].endswith("."), name


@pytest.mark.parametrize("prob, kind", [(None, "NoneType"), ("problem.py", "str"), (om.Group(), "Group")])
def test_prob_must_be_an_openmdao_problem(in_tmp_dir, prob, kind):
    with pytest.raises(TypeError) as caught:
        Optimizer(prob)
    assert str(caught.value) == ("ego_optimizer() argument 'prob' must be an OpenMDAO Problem "
                                 f"(openmdao.api.Problem), not '{kind}'")


# The import in a process where no openmdao package can be found, whatever is installed.
WITHOUT_OPENMDAO = """
import sys

class NoOpenMDAO:
    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] == "openmdao":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)

sys.meta_path.insert(0, NoOpenMDAO())
import tarnwick.base.ego
"""


def test_an_import_without_openmdao_names_it_on_the_last_line():
    done = subprocess.run([sys.executable, "-c", WITHOUT_OPENMDAO], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == ("ImportError: tarnwick.base.ego needs openmdao.api, which could not be "
                                            "imported (ModuleNotFoundError: No module named 'openmdao')")


def controls_of(optimizer):
    return [getattr(optimizer, name) for name in CONTROLS]


def test_defaults_and_initial_state(in_tmp_dir):
    prob = quadratic_problem()
    optimizer = Optimizer(prob)
    assert controls_of(optimizer) == [20, 20, 0, 20, 1.0e-3, 1.0e-4, 1.0e-3]
    assert optimizer.infill_postcheck_tol == pytest.approx(1.0e-3, rel=1e-15)
    assert optimizer.prob is prob and optimizer.comm is MPI.COMM_WORLD
    for name in ("x_data", "failed_x_data", "objective_data", "constraint_data", "feasible_data",
                 "constraint_models", "history_records"):
        assert getattr(optimizer, name) == [], name
    for name in ("doe_x", "objective_model", "timing_start_time", "conditional_lhs_reference_points",
                 "linear_matrix", "linear_offset", "linear_lower", "linear_upper", "equality_matrix",
                 "independent_indices"):
        assert getattr(optimizer, name) is None, name
    assert optimizer.evaluation_count == 0
    dependent = optimizer.dependent_indices
    assert dependent.shape == (0,) and dependent.dtype == np.dtype(int)
    assert not os.path.exists(optimizer.history_file), "construction writes nothing"


def test_controls_by_position_and_keyword(in_tmp_dir):
    prob = quadratic_problem()
    values = [3, 4, -5, 6, 0.5, 0.25, 0.0]
    assert controls_of(Optimizer(prob, *values)) == values
    by_keyword = Optimizer(prob=prob, **dict(zip(CONTROLS, values)))
    assert controls_of(by_keyword) == values
    assert by_keyword.infill_postcheck_tol == 2.5


@pytest.mark.parametrize("given, stored", [
    (dict(n_doe=2.9), dict(n_doe=2)),
    (dict(n_doe="20"), dict(n_doe=20)),
    (dict(n_doe=np.int64(7), ego_n_iters=0, n_multi_start=2.0), dict(n_doe=7, ego_n_iters=0, n_multi_start=2)),
    (dict(seed=-3.7), dict(seed=-3)),
    (dict(cstr_tol="0.5", ei_tol=1, ego_tol=np.float32(0.25)), dict(cstr_tol=0.5, ei_tol=1.0, ego_tol=0.25)),
    (dict(cstr_tol=np.array(0.125)), dict(cstr_tol=0.125)),
])
def test_control_conversions(in_tmp_dir, given, stored):
    optimizer = Optimizer(quadratic_problem(), **given)
    for name, value in stored.items():
        assert getattr(optimizer, name) == value
        assert type(getattr(optimizer, name)) is type(value), name


def test_an_infinite_ego_tol_is_accepted(in_tmp_dir):
    # It only takes every relative EI for low; NaN or infinite cstr_tol and ei_tol are refused.
    assert Optimizer(quadratic_problem(), ego_tol="inf").ego_tol == np.inf


@pytest.mark.parametrize("given, error, message", [
    (dict(n_doe="2.5"), ValueError, "invalid literal for int() with base 10: '2.5'"),
    (dict(n_doe=1, cstr_tol="x"), ValueError, "could not convert string to float: 'x'"),
    (dict(seed=None), TypeError, "int() argument must be a string, a bytes-like object or a real number, "
                                 "not 'NoneType'"),
    (dict(ego_tol=[1.0]), TypeError, "float() argument must be a string or a real number, not 'list'"),
    (dict(n_doe=1), ValueError, "n_doe must be at least two."),
    (dict(n_doe=1.9), ValueError, "n_doe must be at least two."),
    (dict(ego_n_iters=-1), ValueError, "ego_n_iters cannot be negative."),
    (dict(n_multi_start=1), ValueError, "n_multi_start must be at least two."),
    (dict(cstr_tol=0.0), ValueError, "cstr_tol must be positive."),
    (dict(ei_tol=0.0), ValueError, "ei_tol must be positive."),
    (dict(ego_tol=-1.0e-9), ValueError, "ego_tol cannot be negative."),
    # The first failing test wins.
    (dict(n_doe=1, cstr_tol=0.0), ValueError, "n_doe must be at least two."),
    (dict(ego_n_iters=-1, n_multi_start=0, ego_tol=-1), ValueError, "ego_n_iters cannot be negative."),
    (dict(n_multi_start=0, cstr_tol=-1, ei_tol=-1), ValueError, "n_multi_start must be at least two."),
    (dict(cstr_tol=-1, ei_tol=-1, ego_tol=-1), ValueError, "cstr_tol must be positive."),
    (dict(ei_tol=-1, ego_tol=-1), ValueError, "ei_tol must be positive."),
    # A tolerance is tested for its sign before it is tested for being a finite number.
    (dict(cstr_tol=-np.inf), ValueError, "cstr_tol must be positive."),
    (dict(cstr_tol=np.nan, ei_tol=0.0), ValueError, "cstr_tol must be a finite number."),
    (dict(ei_tol=np.inf, ego_tol=-1), ValueError, "ei_tol must be a finite number."),
    (dict(ego_tol=-np.inf), ValueError, "ego_tol cannot be negative."),
])
def test_control_errors_and_their_order(in_tmp_dir, capsys, given, error, message):
    with pytest.raises(error) as caught:
        Optimizer(quadratic_problem(), **given)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert capsys.readouterr().out == ""


class PythonTwin:
    """A class written in Python with ego_optimizer's constructor signature: Python's own binding errors."""

    def __init__(self, prob, n_doe=20, ego_n_iters=20, seed=0, n_multi_start=20, cstr_tol=1.0e-3, ei_tol=1.0e-4,
                 ego_tol=1.0e-3):
        pass


PythonTwin.__init__.__qualname__ = "ego_optimizer.__init__"
PROB = "the problem"  # in the argument lists below; a set-up problem for ego_optimizer


@pytest.mark.parametrize("args, kwargs", [
    ((PROB,), dict(n_doe=5, n_iters=3)),  # a misspelt keyword
    ((PROB, 5, 20, 0, 20, 1e-3, 1e-4, 1e-3, "extra"), {}),  # one positional argument too many
    ((PROB, 5, 20, 0, 20, 1e-3, 1e-4, 1e-3, "extra"), dict(n_iters=3)),  # the keyword is reported first
    ((PROB, 5), dict(n_doe=6)),  # given twice
    ((), dict(n_doe=5)),  # no prob
])
def test_wrong_calls_fail_as_python_functions_fail(in_tmp_dir, args, kwargs):
    with pytest.raises(TypeError) as expected:
        PythonTwin(*args, **kwargs)
    with pytest.raises(TypeError) as caught:
        Optimizer(*[quadratic_problem() if a is PROB else a for a in args], **kwargs)
    assert str(caught.value) == str(expected.value)
    assert str(caught.value).startswith("ego_optimizer.__init__() ")


@pytest.mark.parametrize("value", ["a", [1.0], object()])
def test_timing_start_time_takes_seconds_or_none(in_tmp_dir, value):
    optimizer = Optimizer(quadratic_problem())
    with pytest.raises(TypeError, match=r"^timing_start_time must be a number of seconds or None, not \w+$"):
        optimizer.timing_start_time = value
    assert optimizer.timing_start_time is None
    optimizer.timing_start_time = np.float64(2.5)
    assert optimizer.timing_start_time == 2.5
    optimizer.timing_start_time = None
    assert optimizer.timing_start_time is None


def test_history_file_is_fixed_at_construction(in_tmp_dir, tmp_path_factory):
    optimizer = Optimizer(quadratic_problem())
    expected = os.path.join(os.getcwd(), "ego_history.json")
    assert os.path.isabs(optimizer.history_file) and optimizer.history_file == expected
    os.chdir(tmp_path_factory.mktemp("elsewhere"))
    assert optimizer.history_file == expected
    optimizer._record_failed_design([0.0, 0.0, 0.0])
    assert os.path.exists(expected) and not os.path.exists("ego_history.json")


def test_existing_history_records_are_taken_over(in_tmp_dir):
    records = [{"sample_id": 0, "source": "doe"}, 7, None]
    (in_tmp_dir / "ego_history.json").write_text(json.dumps({"n_doe": 99, "samples": records}))
    assert Optimizer(quadratic_problem()).history_records == records


@pytest.mark.parametrize("message, flush, expected", [
    ("abc", False, "EGO:INFO abc\n"),
    ("", False, "EGO:INFO \n"),
    (2.5, True, "EGO:INFO 2.5\n"),
    (np.array([[1.0, 2.0], [3.0, 4.0]]), 1, "EGO:INFO [[1. 2.]\n [3. 4.]]\n"),
    ("two\nlines", None, "EGO:INFO two\nlines\n"),
])
def test_print_info_through_class_and_instance(in_tmp_dir, capsys, message, flush, expected):
    optimizer = Optimizer(quadratic_problem())
    capsys.readouterr()
    Optimizer._print_info(message, flush)
    optimizer._print_info(message=message, flush=flush)
    optimizer._print_info(message)
    assert capsys.readouterr().out == expected * 3


def test_elapsed_phase_time_needs_a_started_phase(in_tmp_dir):
    with pytest.raises(TypeError):
        Optimizer(quadratic_problem())._elapsed_phase_time()
