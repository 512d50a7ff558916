"""The small operations of the problem model, called the way the other subsystems call them."""

import math

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import tarnwick.base.ego as ego

from problems import make_problem

Optimizer = ego.ego_optimizer
INF = np.inf
BROADCAST = "could not be broadcast|more dimensions"


@pytest.fixture
def box(in_tmp_dir):
    """Two coordinates with xlimits rows (0, 10) and (100, 200), driver scalers 2 and -0.5, adders 1 and 0."""
    prob = make_problem(inputs={"a": 1.0, "b": 150.0}, outputs={"f": 0.0}, compute=lambda v: {},
                        design_vars=[("a", dict(lower=0.0, upper=10.0, scaler=2.0, adder=1.0)),
                                     ("b", dict(lower=100.0, upper=200.0, scaler=-0.5))])
    return Optimizer(prob, cstr_tol=1.0e-3)


def both_ways(optimizer, name):
    """The static method through the class and through an instance."""
    return [getattr(Optimizer, name), getattr(optimizer, name)]


@pytest.mark.parametrize("meta, size, scaler, adder", [
    ({}, 3, [1.0] * 3, [0.0] * 3),
    ({"total_scaler": None, "total_adder": None}, 2, [1.0] * 2, [0.0] * 2),
    ({"total_scaler": 2.0, "total_adder": -1}, 3, [2.0] * 3, [-1.0] * 3),
    ({"total_scaler": np.array([1.0, -0.5, 3.0])}, 3, [1.0, -0.5, 3.0], [0.0] * 3),
    ({"total_scaler": [4.0], "total_adder": (1.5,)}, 2, [4.0] * 2, [1.5] * 2),
    ({"total_scaler": 2.0}, 0, [], []),
])
def test_metadata_scaling(box, meta, size, scaler, adder):
    for method in both_ways(box, "_metadata_scaling"):
        result = method(meta=meta, size=size)
        assert isinstance(result, tuple) and len(result) == 2
        assert_array_equal(result[0], scaler)
        assert_array_equal(result[1], adder)
        assert result[0].dtype == result[1].dtype == np.float64


@pytest.mark.parametrize("meta, size, error, message", [
    ({"total_scaler": [1.0, 2.0]}, 3, ValueError, BROADCAST),
    ({"total_scaler": [[1.0, 2.0, 3.0]]}, 3, ValueError, BROADCAST),
    ({"total_scaler": [1.0, 0.0, 2.0]}, 3, ValueError, "^OpenMDAO driver scalers must be finite and nonzero\\.$"),
    ({"total_scaler": [1.0, np.nan]}, 2, ValueError, "^OpenMDAO driver scalers must be finite and nonzero\\.$"),
    ({"total_scaler": -INF}, 2, ValueError, "^OpenMDAO driver scalers must be finite and nonzero\\.$"),
    ({"total_scaler": 0.0, "total_adder": INF}, 1, ValueError, "^OpenMDAO driver scalers must be finite and "),
    ({"total_scaler": 2.0, "total_adder": [0.0, INF]}, 2, ValueError, "^OpenMDAO driver adders must be finite\\.$"),
    ({"total_scaler": "abc"}, 1, ValueError, "could not convert string to float"),
])
def test_metadata_scaling_errors(box, meta, size, error, message):
    with pytest.raises(error, match=message):
        Optimizer._metadata_scaling(meta, size)


@pytest.mark.parametrize("method", ["_metadata_scaling", "_response_bounds"])
@pytest.mark.parametrize("size, error", [(-1, ValueError), (2.5, TypeError), ("2", TypeError)])
def test_sizes_must_be_entry_counts(method, size, error):
    with pytest.raises(error):
        getattr(Optimizer, method)({"lower": 0.0, "upper": 1.0}, size)
    assert len(getattr(Optimizer, method)({"lower": 0.0, "upper": 1.0}, np.int64(2))[0]) == 2


def test_metadata_scaling_copies_the_metadata(box):
    stored = np.array([1.0, 2.0])
    scaler, _ = box._metadata_scaling({"total_scaler": stored}, 2)
    scaler[0] = 99.0
    assert_array_equal(stored, [1.0, 2.0])


@pytest.mark.parametrize("meta, size, lower, upper", [
    ({"equals": 0.0, "lower": -1.0, "upper": 1.0}, 3, [0.0] * 3, [0.0] * 3),
    ({"equals": 5.0, "lower": -1e30, "upper": 1e30}, 3, [5.0] * 3, [5.0] * 3),
    ({"equals": 1e30}, 1, [1e30], [1e30]),
    ({"equals": None, "lower": -1.0, "upper": 2.0}, 2, [-1.0] * 2, [2.0] * 2),
    ({"lower": -1.0, "upper": [1.0, 2.0, 3.0, 4.0]}, 4, [-1.0] * 4, [1.0, 2.0, 3.0, 4.0]),
    ({"lower": -1e20, "upper": 1e20}, 1, [-INF], [INF]),
    ({"lower": -5e19, "upper": 1e30}, 1, [-5e19], [INF]),
    ({"lower": 2e20, "upper": -2e20}, 1, [2e20], [-2e20]),
    ({"lower": None, "upper": 1.0}, 1, [np.nan], [1.0]),
    ({"lower": 0.0, "upper": 1.0}, 0, [], []),
    # Stored bounds are driver-scaled: (physical + adder) * scaler.
    ({"equals": 1.5, "total_scaler": 3.0}, 2, [0.5] * 2, [0.5] * 2),
    ({"lower": [0.0, -1e30], "upper": [6.0, 1e30], "total_scaler": 2.0, "total_adder": 1.0}, 2,
     [-1.0, -INF], [2.0, INF]),
    ({"lower": -4.0, "upper": 2.0, "total_scaler": -2.0}, 1, [2.0], [-1.0]),
])
def test_response_bounds(box, meta, size, lower, upper):
    for method in both_ways(box, "_response_bounds"):
        low, high = method(meta=meta, size=size)
        assert low.shape == high.shape == (size,)
        assert_array_equal(low, lower)
        assert_array_equal(high, upper)


def test_response_bounds_arrays_are_independent(box):
    target = np.array([1.0, 2.0])
    meta = {"equals": target}
    lower, upper = box._response_bounds(meta, 2)
    lower[0] = -7.0
    assert_array_equal(upper, [1.0, 2.0])
    assert_array_equal(target, [1.0, 2.0])


@pytest.mark.parametrize("meta, size, error", [
    ({"upper": 1.0}, 1, KeyError),
    ({"equals": None, "lower": 1.0}, 1, KeyError),
    ({"lower": [1.0, 2.0, 3.0], "upper": 4.0}, 4, ValueError),
])
def test_response_bounds_errors(box, meta, size, error):
    with pytest.raises(error):
        box._response_bounds(meta, size)


@pytest.mark.parametrize("value, expected", [
    (3, 3.0), (True, 1.0), ([2.5], 2.5), (np.array([[7]]), 7.0), (np.float32(0.5), 0.5),
    (np.array([[1, 2], [3, 4]]), [[1.0, 2.0], [3.0, 4.0]]), ((1.0, 2.0, 3.0), [1.0, 2.0, 3.0]),
    ([], []), (np.zeros((2, 0)), [[], []]),
])
def test_serialize_history_value(box, value, expected):
    for method in both_ways(box, "_serialize_history_value"):
        result = method(value=value)
        assert result == expected
        assert type(result) is type(expected)
        leaves = result if isinstance(result, list) else [result]
        while leaves and isinstance(leaves[0], list):
            leaves = [leaf for row in leaves for leaf in row]
        assert all(type(leaf) is float for leaf in leaves)


def test_serialize_history_value_refuses_text(box):
    with pytest.raises(ValueError):
        box._serialize_history_value("abc")


@pytest.mark.parametrize("bound, relative_tol, expected", [
    (0.0, None, 0.001),
    (-250.0, 2e-3, 0.5),
    (np.array(3.0), None, 0.003),
    (5, 1, 5.0),
    (0.5, 0.0, 0.0),
    (INF, 1e-3, INF),
    ([0.5, -2.0, 10.0], 0.01, np.array([0.01, 0.02, 0.1])),
    ([0.25], None, np.array([0.001])),
    ([[1.0, -4.0], [0.0, 8.0]], "0.5", np.array([[0.5, 2.0], [0.5, 4.0]])),
])
def test_constraint_tolerance(box, bound, relative_tol, expected):
    by_keyword = box._constraint_tolerance(bound=bound, relative_tol=relative_tol)
    by_position = box._constraint_tolerance(bound, relative_tol)
    for result in (by_keyword, by_position):
        if isinstance(expected, float):
            assert type(result) is float and result == pytest.approx(expected, rel=1e-15)
        else:
            assert isinstance(result, np.ndarray) and result.shape == expected.shape
            np.testing.assert_allclose(result, expected, rtol=1e-15)
    if relative_tol is None:
        assert box._constraint_tolerance(bound) == pytest.approx(by_keyword)


def test_constraint_tolerance_nan_and_bad_tolerance(box):
    assert math.isnan(box._constraint_tolerance(np.nan))
    with pytest.raises(ValueError):
        box._constraint_tolerance(1.0, "abc")
    with pytest.raises(TypeError):
        box._constraint_tolerance(1.0, [1.0, 2.0])


@pytest.mark.parametrize("first, second, expected", [
    ([1.0, 150.0], [0.0, 150.0], 0.1),
    ((10, 200), np.array([0, 100]), math.sqrt(2.0)),
    ([5.0, 150.0], [5.0, 150.0 + 5e-9], 5e-11),
    ([5.0, 150.0], [5.0, 150.0 + 2e-8], 2e-10),
    ([0.0, 100.0], [10.0, 100.0], 1.0),
    ([-10.0, 400.0], [10.0, 100.0], math.sqrt(4.0 + 9.0)),  # outside the box: nothing is clipped
])
def test_normalized_distance(box, first, second, expected):
    assert box._normalized_distance(first, second) == pytest.approx(expected, rel=1e-6)
    assert box._normalized_distance(second=first, first=second) == pytest.approx(expected, rel=1e-6)
    assert type(box._normalized_distance(first, second)) is float


def test_normalized_distance_nan_and_identity(box):
    assert box._normalized_distance([5.0, 150.0], [5.0, 150.0]) == 0.0
    assert math.isnan(box._normalized_distance([np.nan, 150.0], [5.0, 150.0]))


@pytest.mark.parametrize("design, scaled", [
    ([3.0, 4.0], [8.0, -2.0]),
    ((0, 100), [2.0, -50.0]),
    (np.array([[3.0, 4.0], [0.0, 100.0]]), [[8.0, -2.0], [2.0, -50.0]]),
])
def test_scale_and_unscale_internal_design(box, design, scaled):
    before = np.array(design, dtype=float)
    result = box._scale_internal_design(x=design)
    assert result.dtype == np.float64
    assert_array_equal(result, scaled)
    assert_array_equal(box._unscale_internal_design(x_scaled=result), before)
    assert_array_equal(box._unscale_internal_design(np.asarray(scaled).tolist()), before)
    assert_array_equal(np.asarray(design, dtype=float), before), "the input is not changed"


def test_internal_design_needs_the_active_dimension(box):
    with pytest.raises(ValueError):
        box._scale_internal_design([1.0, 2.0, 3.0])
    with pytest.raises(ValueError):
        box._unscale_internal_design([1.0, 2.0, 3.0])
