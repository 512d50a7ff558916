"""Parsing an OpenMDAO problem (through the stand-in) and moving designs in and out of it."""

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import tarnwick.base.ego as ego

from problems import make_problem

Optimizer = ego.ego_optimizer
INF = np.inf


def scaled_problem():
    """Driver scaling everywhere, fixed entries, absent bounds and both constraint classes."""

    def compute(v):
        x, y = v["x"], v["y"]
        return {"f": x @ x + y @ y, "g": np.array([x[0] - y[0], x[0] + y[0]]), "h": x[0] * y[0],
                "k": np.array([x[0], 2.0 * y[0], 3.0]), "q": y[0]}

    return make_problem(
        inputs={"x": [0.5, 1.0], "y": 2.0},
        outputs={"f": 0.0, "g": [0.0, 0.0], "h": 0.0, "k": [0.0, 0.0, 0.0], "q": 0.0},
        compute=compute,
        design_vars=[("x", dict(lower=[-5, 1], upper=[5, 1], ref=10, ref0=-10)),
                     ("y", dict(lower=1.0, upper=3.0, scaler=-2.0))],
        objective_options=dict(scaler=4.0, adder=7.0),
        constraints=[
            ("g", dict(lower=[-1.0, -2.0], upper=2.0, scaler=2.0, adder=1.0, linear=True)),
            ("h", dict(equals=0.5, scaler=3.0)),
            ("k", dict(upper=[1.0, 1e30, 1e30], ref=4.0)),  # explicit 1e30: no bound, even when scaled
            ("q", dict(lower=-4.0, scaler=-0.5, adder=2.0)),
        ],
    )


def test_scaled_metadata_become_physical_bounds(in_tmp_dir, capsys):
    optimizer = Optimizer(scaled_problem())
    assert capsys.readouterr().out == \
        "EGO:INFO WARNING: x indices [1] have identical bounds and will be excluded from EGO.\n"

    assert optimizer.objective_name == "f" and optimizer.objective_scaler == 4.0
    assert_allclose(optimizer.xlimits, [[-5.0, 5.0], [1.0, 3.0]], rtol=1e-14)
    assert_allclose(optimizer.x_scaler, [0.05, -2.0])
    assert_allclose(optimizer.x_adder, [10.0, 0.0])
    assert_allclose(optimizer.internal_xlimits, [[0.25, 0.75], [-6.0, -2.0]], rtol=1e-14)
    assert optimizer.active_labels == ["x[0]", "y"]

    x_entry, y_entry = optimizer.design_vars
    assert list(x_entry) == ["name", "shape", "template", "active", "lower", "upper"]
    assert x_entry["name"] == "x" and x_entry["shape"] == (2,)
    assert_array_equal(x_entry["template"], [0.5, 1.0])
    assert_array_equal(x_entry["active"], [True, False])
    assert_allclose(x_entry["lower"], [-5.0, 1.0], rtol=1e-14)
    assert_allclose(x_entry["upper"], [5.0, 1.0], rtol=1e-14)
    assert y_entry["shape"] == (1,)
    assert_allclose([y_entry["lower"][0], y_entry["upper"][0]], [1.0, 3.0])

    assert list(optimizer.constraints) == ["g", "h", "k", "q"]
    assert list(optimizer.linear_constraints) == ["g"]
    assert list(optimizer.nonlinear_constraints) == ["h", "k", "q"]
    assert optimizer.linear_constraints["g"] is optimizer.constraints["g"]
    assert optimizer.nonlinear_constraints["q"] is optimizer.constraints["q"]
    scalers = optimizer.constraint_scalers
    assert list(scalers) == ["g", "h", "k", "q"]
    for name, expected in {"g": [2.0, 2.0], "h": [3.0], "k": [0.25] * 3, "q": [0.5]}.items():
        assert_array_equal(scalers[name], expected)

    terms = [(t["name"], t["index"], t["lower"], t["upper"], t["scaler"]) for t in optimizer.nonlinear_terms]
    expected = [("h", 0, 0.5, 0.5, 3.0), ("k", 0, -INF, 1.0, 0.25), ("k", 1, -INF, INF, 0.25),
                ("k", 2, -INF, INF, 0.25), ("q", 0, -4.0, INF, 0.5)]
    assert [t[:2] for t in terms] == [e[:2] for e in expected]
    assert_allclose([t[2:] for t in terms], [e[2:] for e in expected], rtol=1e-14)
    assert list(optimizer.nonlinear_terms[0]) == ["name", "index", "lower", "upper", "scaler"]

    lower, upper = optimizer._response_bounds(optimizer.constraints["g"], 2)
    assert_allclose(lower, [-1.0, -2.0], rtol=1e-14)
    assert_allclose(upper, [2.0, 2.0], rtol=1e-14)


def fixed_entry_problem(a_bounds, b_bounds=(0.0, 1.0)):
    """A 2 x 3 variable a and a scalar b."""
    return make_problem(
        inputs={"a": [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], "b": 0.5}, outputs={"f": 0.0},
        compute=lambda v: {"f": v["a"].sum() + v["b"][0]},
        design_vars=[("a", dict(lower=a_bounds[0], upper=a_bounds[1])),
                     ("b", dict(lower=b_bounds[0], upper=b_bounds[1]))],
    )


def test_fixed_entries_and_labels(in_tmp_dir, capsys):
    lower = [0.0, 7.0, 0.0, 0.0, -1.0, 0.0]
    upper = [9.0, 7.0, 9.0, 9.0, -1.0, 9.0]
    optimizer = Optimizer(fixed_entry_problem((lower, upper), b_bounds=(0.25, 0.25)))
    assert capsys.readouterr().out == (
        "EGO:INFO WARNING: a indices [1, 4] have identical bounds and will be excluded from EGO.\n"
        "EGO:INFO WARNING: Fixed entries hold values outside their bounds: a[1] = 2 against [7:7], a[4] = 5 against "
        "[-1:-1]. Every analysis keeps the value held when the optimizer was created (set it with set_val before).\n"
        "EGO:INFO WARNING: b indices [0] have identical bounds and will be excluded from EGO.\n"
        "EGO:INFO WARNING: Fixed entries hold values outside their bounds: b = 0.5 against [0.25:0.25]. Every "
        "analysis keeps the value held when the optimizer was created (set it with set_val before).\n")
    assert optimizer.active_labels == ["a[0]", "a[2]", "a[3]", "a[5]"]
    (entry,) = optimizer.design_vars
    assert entry["shape"] == (2, 3)
    assert_array_equal(entry["template"], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])  # current values, not the bounds
    assert_array_equal(entry["active"], [True, False, True, True, False, True])
    assert_array_equal(optimizer.xlimits, [[0.0, 9.0]] * 4)


@pytest.mark.parametrize("low, high, fixed", [
    (0.0, 1e-8, True), (0.0, 2e-8, False), (1e5, 1e5 + 1.0, True), (1e5, 1e5 + 2.0, False), (INF, INF, True),
])
def test_fixed_means_isclose_bounds(in_tmp_dir, low, high, fixed):
    bounds = ([0.0] * 5 + [low], [1.0] * 5 + [high])  # two equal infinities: fixed, and no bound error
    optimizer = Optimizer(fixed_entry_problem(bounds))
    assert len(optimizer.active_labels) == (6 if fixed else 7)
    assert ("a[5]" in optimizer.active_labels) != fixed


BOUNDED = ("x", dict(lower=-1.0, upper=1.0))


@pytest.mark.parametrize("design_vars, objective_options, message", [
    ([("x", {})], {}, "EGO requires finite design-variable bounds."),  # OpenMDAO's default +-1e30
    ([("x", dict(lower=-1.0))], {}, "EGO requires finite design-variable bounds."),
    ([("x", dict(lower=-1.0, upper=[1.0, INF]))], {}, "EGO requires finite design-variable bounds."),
    ([("x", dict(lower=2.0, upper=2.0))], {}, "The OpenMDAO problem has no non-fixed design variables."),
    ([], {}, "The OpenMDAO problem has no non-fixed design variables."),
    ([BOUNDED], dict(scaler=-1.0), "EGO minimization requires a positive OpenMDAO objective scaler."),
    ([BOUNDED], dict(scaler=0.0), "OpenMDAO driver scalers must be finite and nonzero."),
    # OpenMDAO turns a plain float inf into its 1e30 sentinel; an array keeps it
    ([BOUNDED], dict(adder=np.array([INF])), "OpenMDAO driver adders must be finite."),
    ([("x", dict(lower=[-1.0, -1.0], upper=[1.0, 1.0], adder=[0.5, np.nan]))], {},
     "OpenMDAO driver adders must be finite."),
    ([("x", dict(lower=[2.0, 2.0], upper=[2.0, 2.0], scaler=[1.0, 0.0]))], {},  # fully fixed, still validated
     "OpenMDAO driver scalers must be finite and nonzero."),
])
def test_problem_errors(in_tmp_dir, capsys, design_vars, objective_options, message):
    prob = make_problem(inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0}, compute=lambda v: {"f": 0.0},
                        design_vars=design_vars, objective_options=objective_options)
    with pytest.raises(ValueError) as caught:
        Optimizer(prob)
    assert type(caught.value) is ValueError and str(caught.value) == message
    assert capsys.readouterr().out == "", "no warning before a failed design-variable check"


@pytest.mark.parametrize("indices", [[1], [1, 0], [0, 1]])
def test_design_variable_with_indices_is_refused(in_tmp_dir, indices):
    # OpenMDAO's bounds then follow the indices, not the flat entries.
    prob = make_problem(inputs={"x": [0.5, 0.25], "y": 0.0}, outputs={"f": 0.0}, compute=lambda v: {"f": 0.0},
                        design_vars=[("y", dict(lower=-1.0, upper=1.0)),
                                     ("x", dict(lower=[0.0, 10.0][:len(indices)], upper=[1.0, 11.0][:len(indices)],
                                                indices=indices))])
    with pytest.raises(ValueError) as caught:
        Optimizer(prob)
    assert str(caught.value) == ("Design variable 'x' is declared with indices; EGO needs every entry of a design "
                                 "variable (declare it without indices).")


@pytest.mark.parametrize("objectives", [0, 2])
def test_exactly_one_objective(in_tmp_dir, objectives):
    prob = make_problem(inputs={"x": 0.5}, outputs={"f": 0.0, "f2": 0.0}, compute=lambda v: {},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))], objective=None)
    for name in ["f", "f2"][:objectives]:
        prob.model.add_objective(name)
    with pytest.raises(ValueError, match=r"^EGO requires exactly one OpenMDAO objective\.$"):
        Optimizer(prob)


def test_bad_constraint_scaler_fails_after_the_warnings(in_tmp_dir, capsys):
    prob = make_problem(inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0, "c": 0.0}, compute=lambda v: {},
                        design_vars=[("x", dict(lower=[0.0, 1.0], upper=[1.0, 1.0]))],
                        constraints=[("c", dict(upper=1.0, scaler=np.nan))])
    with pytest.raises(ValueError, match=r"^OpenMDAO driver scalers must be finite and nonzero\.$"):
        Optimizer(prob)
    assert capsys.readouterr().out.startswith("EGO:INFO WARNING: x indices [1]")


def test_objective_and_linear_flag_defaults(in_tmp_dir):
    prob = make_problem(inputs={"x": 0.5}, outputs={"f": 0.0, "c": 0.0, "d": 0.0, "e": 0.0}, compute=lambda v: {},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("c", dict(upper=1.0)), ("d", dict(upper=1.0, linear=1)), ("e", dict(upper=1.0))])
    listed = prob.model.get_constraints

    def without_flag(*args, **kwargs):  # a missing flag means nonlinear; OpenMDAO's own entry stays
        constraints = {name: dict(meta) for name, meta in listed(*args, **kwargs).items()}
        del constraints["e"]["linear"]
        return constraints

    prob.model.get_constraints = without_flag
    optimizer = Optimizer(prob)
    assert optimizer.objective_scaler == 1.0
    assert list(optimizer.linear_constraints) == ["d"]
    assert list(optimizer.nonlinear_constraints) == ["c", "e"]
    assert [t["name"] for t in optimizer.nonlinear_terms] == ["c", "e"]


def test_problem_without_constraints(in_tmp_dir):
    optimizer = Optimizer(fixed_entry_problem(([0.0] * 6, [1.0] * 6)))
    assert optimizer.constraints == {} and optimizer.linear_constraints == {}
    assert optimizer.nonlinear_constraints == {} and optimizer.constraint_scalers == {}
    assert optimizer.nonlinear_terms == []


def transfer_problem():
    """A 2 x 2 variable A whose flat entry 1 is fixed, a fully fixed w and a scalar B."""
    return make_problem(
        inputs={"A": [[0.0, 9.0], [0.0, 0.0]], "w": [5.0, 6.0], "B": 0.0}, outputs={"f": 0.0},
        compute=lambda v: {"f": v["A"].sum() + v["B"][0]},
        design_vars=[("A", dict(lower=[-9, 1, -9, -9], upper=[9, 1, 9, 9])),
                     ("w", dict(lower=0.0, upper=0.0)), ("B", dict(lower=-9.0, upper=9.0))],
    )


@pytest.mark.parametrize("design", [
    [1.0, 2.0, 3.0, 4.0], (1, 2, 3, 4), np.array([[1.0, 2.0, 3.0, 4.0]]), np.array([1.0, 2.0, 3.0, 4.0]),
])
def test_design_transfer(in_tmp_dir, design):
    prob = transfer_problem()
    optimizer = Optimizer(prob)
    assert [entry["name"] for entry in optimizer.design_vars] == ["A", "B"]
    assert_array_equal(optimizer._get_active_design_vector(), [0.0, 0.0, 0.0, 0.0])

    prob.set_val("A", [[7.0, 8.0], [7.0, 7.0]])  # the fixed entry moves away from its construction value
    prob.set_val("w", [1.0, 1.0])
    before = np.array(design, copy=True)
    assert optimizer._set_design_variables(x=design) is None
    assert_array_equal(np.asarray(design), before)
    assert_array_equal(prob.get_val("A"), [[1.0, 9.0], [2.0, 3.0]])
    assert_array_equal(prob.get_val("B"), [4.0])
    assert_array_equal(prob.get_val("w"), [5.0, 6.0]), "a fully fixed variable is written as constructed"
    read = optimizer._get_active_design_vector()
    assert read.dtype == np.float64 and read.shape == (4,)
    assert_array_equal(read, [1.0, 2.0, 3.0, 4.0])

    prob.set_val("B", -2.0)  # the caller's change of an active entry is read back
    assert_array_equal(optimizer._get_active_design_vector(), [1.0, 2.0, 3.0, -2.0])
