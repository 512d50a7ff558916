"""The report methods from Python: formatters, the two reports, one console write per message."""

import contextlib
import io
import sys

import numpy as np
import pytest

import tarnwick.base.ego as ego

from problems import quadratic_problem

Optimizer = ego.ego_optimizer


class Stdout(io.StringIO):
    """Keeps what is written and counts writes and flushes."""

    def __init__(self):
        super().__init__()
        self.writes = 0
        self.flushes = 0

    def write(self, text):
        self.writes += 1
        return super().write(text)

    def flush(self):
        self.flushes += 1


@contextlib.contextmanager
def recorded_stdout():
    """sys.stdout replaced inside the test's body (pytest sets its own capture per phase)."""
    saved, sys.stdout = sys.stdout, Stdout()
    try:
        yield sys.stdout
    finally:
        sys.stdout = saved


@pytest.fixture
def optimizer(in_tmp_dir):
    return Optimizer(quadratic_problem(), n_doe=3, ego_n_iters=0)


def test_formatters(optimizer):
    assert optimizer._format_affine_expression([1.0, 0.0, -2.0], 0.5) == "1*x[0] -2*y +0.5"
    assert optimizer._format_affine_expression(np.zeros(3), -0.0) == "-0"
    assert Optimizer._format_bounded_expression("g", -np.inf, np.inf) == "g <= inf"
    assert Optimizer._format_bounded_expression("g", 1.0, 1.000001) == "g = 1"
    assert Optimizer._format_bounds(1e-05, 2e14) == "[1e-05:2e+14]"


def test_problem_definition_after_the_affine_model(optimizer):
    baseline = optimizer._get_active_design_vector()
    evaluation = optimizer._evaluate_collective(baseline, "baseline")
    optimizer._initialize_linear_constraints(baseline)
    with recorded_stdout() as stdout:
        optimizer._print_problem_definition(baseline, evaluation)
    lines = stdout.getvalue().splitlines()
    assert lines[3] == "EGO:INFO Constraint responses: 2 total (1 linear, 1 nonlinear)"
    row = optimizer._format_affine_expression(optimizer.linear_matrix[0], optimizer.linear_offset[0])
    assert lines[-3:-1] == [
        f"EGO:INFO   g: {row} <= 1, value=0.75, bounds=[-inf:1] [linear]",
        "EGO:INFO   h(x[0], x[1], y) >= -2, value=0, bounds=[-2:inf] [nonlinear]",
    ]
    assert len(lines) == 11 + 3 + 2 == stdout.writes
    assert stdout.flushes == 0


def test_problem_definition_needs_the_affine_model(optimizer):
    evaluation = (0.0, {"g": np.array([0.0]), "h": np.array([0.0])})
    with pytest.raises(TypeError):
        optimizer._print_problem_definition(np.zeros(3), evaluation)


def test_final_result_wraps_an_array_in_one_message(optimizer):
    values = np.linspace(0.0, 1.0, 13) + 1e-3
    with recorded_stdout() as stdout:
        optimizer._print_final_result([0.1 + 0.2, 1e-5, 2.0], (1.5, {"g": np.array([0.5]), "h": values}))
    text = stdout.getvalue()
    h_text = np.array2string(values, precision=12)
    assert "\n" in h_text
    assert "EGO:INFO   h = " + h_text + "\n" in text
    assert "EGO:INFO   x[0] = 0.3\nEGO:INFO   x[1] = 1e-05\nEGO:INFO   y = 2\n" in text
    assert "EGO:INFO Objective f = 1.5\n" in text
    assert stdout.writes == 11 and stdout.flushes == 0
