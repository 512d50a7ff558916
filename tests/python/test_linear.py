"""The linear constraint model on one process: recovery, assembly, equality reduction, scaled rows, feasibility."""

import numpy as np
import pytest
import scipy.linalg
from numpy.testing import assert_allclose, assert_array_equal

import openmdao.api as om
import tarnwick.base.ego as ego

from problems import make_problem

Optimizer = ego.ego_optimizer
INF = np.inf


def worked_problem():
    """x (3 entries, x[1] fixed at 0.5, scaler 2, adder 1), y (ref 4, ref0 2: scaler 0.5, adder -2);
    linear e = x0 + 2 x1 + 3 y (equals 1, scaler 2) and c = (x0 - x2, 4 x2 + y + 1) (scaler -2, adder 3);
    nonlinear n = x0 y."""

    def compute(v):
        x, y = v["x"], v["y"][0]
        return {"f": x @ x + y * y, "e": x[0] + 2.0 * x[1] + 3.0 * y,
                "c": np.array([x[0] - x[2], 4.0 * x[2] + y + 1.0]), "n": x[0] * y}

    return make_problem(
        inputs={"x": [0.25, 0.5, -0.5], "y": 1.5}, outputs={"f": 0.0, "e": 0.0, "c": [0.0, 0.0], "n": 0.0},
        compute=compute,
        design_vars=[("x", dict(lower=[-3.0, 0.5, -3.0], upper=[3.0, 0.5, 3.0], scaler=2.0, adder=1.0)),
                     ("y", dict(lower=0.0, upper=3.0, ref=4.0, ref0=2.0))],
        constraints=[("e", dict(equals=1.0, scaler=2.0, linear=True)),
                     ("n", dict(upper=1.0)),
                     ("c", dict(lower=[-1.0, -1e30], upper=[1e30, 5.0], scaler=-2.0, adder=3.0, linear=True))],
    )


def recovered(prob):
    """An optimizer whose affine model was recovered at the problem's current design."""
    optimizer = Optimizer(prob)
    x_reference = optimizer._get_active_design_vector()
    prob.run_model()
    assert optimizer._initialize_linear_constraints(x_reference=x_reference) is None
    return optimizer, x_reference


WORKED_MATRIX = [[1.0, 0.0, 3.0], [1.0, -1.0, 0.0], [0.0, 4.0, 1.0]]


def test_recovery_of_the_worked_example(in_tmp_dir, capsys):
    optimizer, x_reference = recovered(worked_problem())
    assert capsys.readouterr().out.count("EGO:INFO ") == 1, "only the fixed-entry warning"
    assert_allclose(x_reference, [0.25, -0.5, 1.5])
    assert_allclose(optimizer.linear_matrix, WORKED_MATRIX, atol=1e-8)
    assert_allclose(optimizer.linear_offset, [1.0, 0.0, 1.0], atol=1e-8)
    assert_allclose(optimizer.linear_lower, [1.0, -1.0, -INF], rtol=1e-14)
    assert_allclose(optimizer.linear_upper, [1.0, INF, 5.0], rtol=1e-14)
    assert_allclose(optimizer.equality_matrix, [WORKED_MATRIX[0]], atol=1e-8)
    assert_array_equal(optimizer.dependent_indices, [2])
    assert_array_equal(optimizer.independent_indices, [0, 1])
    assert optimizer.independent_indices.dtype == optimizer.dependent_indices.dtype == np.dtype(int)

    equality, inequality = optimizer._internal_scipy_linear_constraints()
    assert_allclose(equality[0], [[1.0, 0.0, 12.0]], atol=1e-7)
    assert_allclose(equality[1], [-10.0], atol=1e-7)
    assert_allclose(equality[2], [-10.0], atol=1e-7)
    assert_allclose(inequality[0], [[1.0, -1.0, 0.0], [0.0, 4.0, 4.0]], atol=1e-7)
    assert_allclose(inequality[1], [-2.0, -INF], atol=1e-7)
    assert_allclose(inequality[2], [INF, 12.0], atol=1e-7)

    # The scaled rows describe the same feasible set: internal_matrix z + s b_internal = s c(x).
    rng = np.random.default_rng(3)
    s = np.array([2.0, 2.0, 2.0])
    internal_offset = np.array([6.0, 0.0, -1.0])
    for x in rng.uniform(-3.0, 3.0, size=(5, 3)):
        z = optimizer._scale_internal_design(x)
        rows = np.vstack([equality[0], inequality[0]])
        assert_allclose(rows @ z + s * internal_offset, s * (np.array(WORKED_MATRIX) @ x + [1.0, 0.0, 1.0]),
                        atol=1e-6)


def line_problem(constraint_options, compute_c=lambda x: x):
    """x in [-1000, 1000] (scaler 2, adder 1), a free w in [0, 1], and one linear constraint c(x), at x = 0."""
    return make_problem(
        inputs={"x": 0.0, "w": 0.5}, outputs={"f": 0.0, "c": 0.0},
        compute=lambda v: {"f": v["x"][0] ** 2, "c": compute_c(v["x"][0])},
        design_vars=[("x", dict(lower=-1000.0, upper=1000.0, scaler=2.0, adder=1.0)),
                     ("w", dict(lower=0.0, upper=1.0))],
        constraints=[("c", dict(linear=True, **constraint_options))])


@pytest.mark.parametrize("scaler", [5.0, -5.0])
def test_scaled_rows_of_one_coordinate(in_tmp_dir, scaler):
    optimizer, _ = recovered(line_problem(dict(upper=10.0, scaler=scaler), lambda x: 3.0 * x + 4.0))
    (inequality,) = optimizer._internal_scipy_linear_constraints()
    assert_allclose(inequality[0], [[7.5, 0.0]], rtol=1e-8)
    assert_allclose(inequality[1], [-INF])
    assert_allclose(inequality[2], [45.0], rtol=1e-8)


@pytest.mark.parametrize("options, equality", [
    (dict(equals=2.0), True),
    (dict(lower=1.0, upper=1.0 + 5e-6), True),
    (dict(lower=1.0, upper=1.000001), True),
    (dict(lower=1.0, upper=1.0 + 1e-4), False),
    (dict(lower=0.0, upper=5e-9), True),
    (dict(lower=0.0, upper=2e-8), False),
    (dict(upper=1.0), False),
    (dict(), False),
])
def test_equality_split(in_tmp_dir, options, equality):
    optimizer, _ = recovered(line_problem(options))
    (group,) = optimizer._internal_scipy_linear_constraints()
    assert_array_equal(group[0], [[0.5, 0.0]])  # c's |scaler| 1 over x's scaler 2
    if equality:
        assert_array_equal(optimizer.equality_matrix, [[1.0, 0.0]])
        assert_array_equal(optimizer.dependent_indices, [0])
        assert_array_equal(optimizer.independent_indices, [1])
    else:
        assert optimizer.equality_matrix is None
        assert_array_equal(optimizer.dependent_indices, [])
        assert_array_equal(optimizer.independent_indices, [0, 1])


def equality_problem(matrix):
    """x of n entries in [-10, 10] and one linear equality e = matrix x, satisfied at the current x."""
    matrix = np.asarray(matrix, dtype=float)
    x0 = np.linspace(0.1, 0.9, matrix.shape[1])
    return make_problem(
        inputs={"x": x0}, outputs={"f": 0.0, "e": np.zeros(matrix.shape[0])},
        compute=lambda v: {"f": v["x"] @ v["x"], "e": matrix @ v["x"]},
        design_vars=[("x", dict(lower=-10.0, upper=10.0))],
        constraints=[("e", dict(equals=matrix @ x0, linear=True))])


@pytest.mark.parametrize("matrix", [
    [[1.0, 0.0, 3.0]],
    [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]],
    [[1.0, 2.0, 0.0, 1.0], [0.0, 1.0, 3.0, 1.0]],
    [[1.0, 1.0, 0.0], [2.0, 2.0, 0.0], [3.0, 3.0, 0.0], [0.5, 0.5, 0.0]],
    np.random.default_rng(7).normal(size=(2, 5)),
    np.random.default_rng(8).normal(size=(3, 6)) @ np.diag([1.0, 10.0, 0.1, 3.0, 1.0, 0.01]),
])
def test_equality_reduction_against_scipy(in_tmp_dir, matrix):
    optimizer, _ = recovered(equality_problem(matrix))
    equalities = optimizer.equality_matrix
    assert_allclose(equalities, matrix, atol=1e-7)
    rank = np.linalg.matrix_rank(equalities)
    pivots = scipy.linalg.qr(equalities, mode="economic", pivoting=True)[2]
    assert_array_equal(optimizer.dependent_indices, np.sort(pivots[:rank]))
    n = equalities.shape[1]
    assert_array_equal(optimizer.independent_indices, np.setdiff1d(np.arange(n), pivots[:rank]))
    assert np.linalg.matrix_rank(equalities[:, optimizer.dependent_indices]) == rank


def test_equality_rows_of_rank_zero(in_tmp_dir):
    # An equality that depends only on fixed entries.
    prob = make_problem(
        inputs={"x": [0.2, 0.4, 0.6]}, outputs={"f": 0.0, "e": 0.0},
        compute=lambda v: {"f": v["x"] @ v["x"], "e": 2.0 * v["x"][1]},
        design_vars=[("x", dict(lower=[-1.0, 0.4, -1.0], upper=[1.0, 0.4, 1.0]))],
        constraints=[("e", dict(equals=0.8, linear=True))])
    optimizer, _ = recovered(prob)
    assert_allclose(optimizer.linear_matrix, [[0.0, 0.0]], atol=1e-8)
    assert_allclose(optimizer.linear_offset, [0.8])
    assert_array_equal(optimizer.independent_indices, [0, 1])
    assert_array_equal(optimizer.dependent_indices, [])


def test_equalities_that_leave_no_free_coordinate(in_tmp_dir):
    with pytest.raises(ValueError, match=r"^Linear equalities leave no independent design variables for LHS\.$"):
        recovered(equality_problem(np.eye(3) + 0.1))


def test_failed_recovery_raises_on_every_rank(in_tmp_dir):
    prob = line_problem(dict(upper=1.0))
    optimizer = Optimizer(prob)

    def broken(*args, **kwargs):
        raise KeyError("no totals")

    prob.compute_totals = broken
    with pytest.raises(RuntimeError, match=r"^Unable to initialize linear constraints: 'no totals'$"):
        optimizer._initialize_linear_constraints([0.0, 0.5])
    assert optimizer.linear_matrix is None and optimizer.independent_indices is None


class DeclaredSlope(om.ExplicitComponent):
    """x0 on [0, 1e10] and x1 on [0, 1]: f = (x0 - 0.3)^2 + x1^2 and g = value * x0 + x1, whose partial with
    respect to x0 is reported as `slope` (a model's own, even where it is not value)."""

    def __init__(self, value, slope):
        super().__init__()
        self._value, self._slope = value, slope

    def setup(self):
        self.add_input("x0", val=0.0)
        self.add_input("x1", val=0.5)
        self.add_output("f", val=0.0)
        self.add_output("g", val=0.0)
        self.declare_partials("*", "*")

    def compute(self, inputs, outputs):
        outputs["f"] = (inputs["x0"] - 0.3) ** 2 + inputs["x1"] ** 2
        outputs["g"] = self._value * inputs["x0"] + inputs["x1"]

    def compute_partials(self, inputs, partials):
        partials["f", "x0"] = 2.0 * (inputs["x0"] - 0.3)
        partials["f", "x1"] = 2.0 * inputs["x1"]
        partials["g", "x0"] = self._slope
        partials["g", "x1"] = 1.0


OVERFLOW = ("Unable to initialize linear constraints: Linear constraint 'g': its derivative with respect to 'x0' "
            "(1e+300) times that design variable's range (1e+10) is not a finite number.")
NOT_FINITE = ("Unable to initialize linear constraints: Linear constraint 'g' has values or derivatives that are not "
              "finite.")


@pytest.mark.parametrize("value, slope, bounds, message", [
    (1e300, 1e300, dict(equals=0.5), OVERFLOW),
    (1e300, 1e300, dict(upper=1.0), OVERFLOW),
    (0.0, INF, dict(equals=0.5), NOT_FINITE),
    (0.0, np.nan, dict(lower=0.0, upper=1.0), NOT_FINITE),
], ids=["overflowing equality", "overflowing inequality", "infinite derivative", "NaN derivative"])
def test_a_linear_row_no_design_can_be_judged_by_ends_the_run_after_its_baseline(in_tmp_dir, value, slope, bounds,
                                                                                message):
    """A derivative whose product with its design variable's range is not a number, or that is not one itself:
    the run ends after the baseline's analysis, naming the constraint and the cause, whether the row is an
    equality or not."""
    prob = om.Problem()
    prob.model.add_subsystem("rows", DeclaredSlope(value, slope), promotes=["*"])
    prob.model.add_design_var("x0", lower=0.0, upper=1e10)
    prob.model.add_design_var("x1", lower=0.0, upper=1.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("g", linear=True, **bounds)
    prob.setup()
    optimizer = Optimizer(prob, n_doe=4, ego_n_iters=1)
    with pytest.raises(RuntimeError) as raised:
        optimizer.run()
    assert str(raised.value) == message
    assert [record["source"] for record in optimizer.history_records] == ["baseline"]


@pytest.fixture
def worked(in_tmp_dir):
    return Optimizer(worked_problem())


WORKED_TOTALS = {("e", "x"): [[1.0, 2.0, 0.0]], ("e", "y"): [[3.0]],
                 ("c", "x"): [[1.0, 0.0, -1.0], [0.0, 0.0, 4.0]], ("c", "y"): [[0.0], [1.0]]}
WORKED_VALUES = {"e": [5.75], "c": np.array([[0.75, 0.5]])}  # at x0 = 0.25, x2 = -0.5, y = 1.5 (x1 = 0.5)


@pytest.mark.parametrize("totals", [
    WORKED_TOTALS,
    {key: np.ravel(value) for key, value in WORKED_TOTALS.items()},  # only count and order matter
    {key: tuple(np.ravel(value)) for key, value in WORKED_TOTALS.items()},
])
def test_assemble_linear_constraints_from_python_data(worked, totals):
    result = worked._assemble_linear_constraints(x_reference=[0.25, -0.5, 1.5], totals=totals,
                                                 response_values=WORKED_VALUES)
    matrix, offset, lower, upper = result
    assert_allclose(matrix, WORKED_MATRIX)
    assert_allclose(offset, [1.0, 0.0, 1.0], atol=1e-15)
    assert_allclose(lower, [1.0, -1.0, -INF])
    assert_allclose(upper, [1.0, INF, 5.0])
    assert worked.linear_matrix is None, "assembly stores nothing"


@pytest.mark.parametrize("change, error, message", [
    (lambda t, v, x: t.pop(("c", "y")), KeyError, "('c', 'y')"),
    (lambda t, v, x: v.pop("e"), KeyError, "'e'"),
    (lambda t, v, x: t.update({("e", "y"): [[3.0, 1.0]]}), ValueError, "reshape"),
    (lambda t, v, x: x.append(0.0), ValueError, ""),
    (lambda t, v, x: t.update({("e", "x"): [["a", 1.0, 2.0]]}), ValueError, "could not convert"),
])
def test_assemble_linear_constraints_errors(worked, change, error, message):
    totals, values, x = dict(WORKED_TOTALS), dict(WORKED_VALUES), [0.25, -0.5, 1.5]
    change(totals, values, x)
    with pytest.raises(error) as caught:
        worked._assemble_linear_constraints(x, totals, values)
    assert message in str(caught.value)


@pytest.mark.parametrize("totals, values", [(None, WORKED_VALUES), (WORKED_TOTALS, None)])
def test_assemble_linear_constraints_needs_both_maps(worked, totals, values):
    with pytest.raises(TypeError):
        worked._assemble_linear_constraints([0.25, -0.5, 1.5], totals, values)


def test_feasibility_without_linear_constraints(in_tmp_dir):
    optimizer = Optimizer(make_problem(inputs={"x": 0.0}, outputs={"f": 0.0}, compute=lambda v: {},
                                       design_vars=[("x", dict(lower=-1.0, upper=1.0))]))
    assert optimizer._is_linearly_feasible([1e9, "not even a design"]) is True
    assert optimizer._internal_scipy_linear_constraints() == []


@pytest.mark.parametrize("options, value, relative_tol, feasible", [
    (dict(lower=0.0), -0.001, None, True),  # exactly at L - t
    (dict(lower=0.0), -0.01, None, False),
    (dict(lower=0.0), 500.0, None, True),
    (dict(upper=100.0), 101.0, 0.01, True),  # exactly at U + t
    (dict(upper=100.0), 102.0, 0.01, False),
    (dict(upper=100.0), 100.05, 0.0, False),  # 0.0 is no allowance, not cstr_tol
    (dict(upper=100.0), 100.05, None, True),
    (dict(equals=2.0), 2.002, None, True),
    (dict(equals=2.0), 1.998, None, True),
    (dict(equals=2.0), 2.0021, None, False),
    (dict(equals=2.0), 1.9979, "0.001", False),
    (dict(), 999.0, 0.0, True),
    (dict(lower=0.0, upper=1.0), np.nan, None, True),  # NaN fails no comparison
])
def test_linear_feasibility(in_tmp_dir, options, value, relative_tol, feasible):
    optimizer, _ = recovered(line_problem(options))  # c = x, exact at the reference 0
    assert_array_equal(optimizer.linear_matrix, [[1.0, 0.0]])
    assert optimizer._is_linearly_feasible(x=[value, 0.5], relative_tol=relative_tol) is feasible
    if relative_tol is None:
        assert optimizer._is_linearly_feasible(np.array([value, 0.5])) is feasible


def test_one_violated_row_among_many(in_tmp_dir):
    prob = make_problem(
        inputs={"x": [0.0, 0.0]}, outputs={"f": 0.0, "a": 0.0, "b": [0.0, 0.0]},
        compute=lambda v: {"f": 0.0, "a": v["x"][0], "b": v["x"]},
        design_vars=[("x", dict(lower=-10.0, upper=10.0))],
        constraints=[("a", dict(upper=5.0, linear=True)), ("b", dict(lower=[-1.0, -2.0], linear=True))])
    optimizer, _ = recovered(prob)
    assert optimizer._is_linearly_feasible([0.0, 0.0]) is True
    assert optimizer._is_linearly_feasible([6.0, 0.0]) is False
    assert optimizer._is_linearly_feasible([0.0, -3.0]) is False
    assert optimizer._is_linearly_feasible((0, -1)) is True
    with pytest.raises(ValueError):
        optimizer._is_linearly_feasible([0.0, 0.0, 0.0])
