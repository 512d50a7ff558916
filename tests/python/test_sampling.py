"""Constrained sampling on one process, against SciPy's linprog (HiGHS), cdist and NumPy's percentile."""

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.spatial.distance import cdist

import tarnwick.base.ego as ego
from oracles import scipy_transform
from problems import UNITS_PROBLEMS, large_box_equality_problem, make_problem, problem_in_units, quadratic_problem

Optimizer = ego.ego_optimizer
INF = np.inf


def linear_problem(lower, upper, constraints, expressions):
    """x with the given bounds; f = |x|^2; every constraint an affine expression of x."""

    def compute(v):
        x = v["x"]
        out = {"f": x @ x}
        out.update({name: np.atleast_1d(expression(x)) for name, expression in expressions.items()})
        return out

    return make_problem(
        inputs={"x": [0.5 * (a + b) for a, b in zip(lower, upper)]},
        outputs={"f": 0.0, **{name: 0.0 for name in expressions}}, compute=compute,
        design_vars=[("x", dict(lower=lower, upper=upper))],
        constraints=[(name, dict(linear=True, **options)) for name, options in constraints],
    )


def with_affine_model(prob, **options):
    optimizer = Optimizer(prob, **options)
    x_reference = optimizer._get_active_design_vector()
    prob.run_model()
    optimizer._initialize_linear_constraints(x_reference=x_reference)
    return optimizer


PROBLEMS = {
    "one inequality": lambda: linear_problem(
        [-1.0, 0.0], [2.0, 4.0], [("g", dict(upper=1.0))], {"g": lambda x: x[0] + 0.5 * x[1]}),
    "a dependent coordinate": lambda: linear_problem(
        [0.0, 0.0, 0.0], [1.0, 1.0, 2.0], [("h", dict(equals=1.5))], {"h": lambda x: x[0] + x[1] + x[2]}),
    "a degenerate interval": lambda: linear_problem(
        [0.0, 0.0], [1.0, 1.0], [("a", dict(upper=1.0)), ("b", dict(lower=1.0))],
        {"a": lambda x: x[0] + x[1], "b": lambda x: x[0] + x[1]}),
    "six coordinates, three rows": lambda: linear_problem(
        [0.0] * 6, [1.0, 1.0, 1.0, 2.0, 2.0, 2.0],
        [("e", dict(equals=3.0)), ("c", dict(lower=-0.5, upper=1.5)), ("d", dict(upper=0.8))],
        {"e": lambda x: x.sum(), "c": lambda x: x[0] - x[1] + 2.0 * x[2], "d": lambda x: x[3] + x[4] - x[5]}),
    # Coefficients from 1e-5 to 5e5: Clp without scaling calls these rows infeasible.
    "badly scaled rows": lambda: linear_problem(
        [1.0, -5.0], [7.0, -3.0], [("e", dict(equals=4e-5)), ("c", dict(upper=3.56e5))],
        {"e": lambda x: 1e-5 * x[0], "c": lambda x: -3e5 * x[0] - 4.7e5 * x[1]}),
}


def assert_linearly_feasible(optimizer, designs):
    values = designs @ optimizer.linear_matrix.T + optimizer.linear_offset
    low, high = optimizer.linear_lower, optimizer.linear_upper
    for bound, sign in ((low, -1.0), (high, 1.0)):
        finite = np.isfinite(bound)
        allowance = 1e-9 * np.maximum(np.abs(bound[finite]), 1.0)
        assert np.all(sign * (values[:, finite] - bound[finite]) <= allowance)


@pytest.mark.parametrize("criterion", ["ese", "cm"])
@pytest.mark.parametrize("name", list(PROBLEMS))
def test_designs_are_feasible_and_match_the_scipy_transform(in_tmp_dir, name, criterion):
    optimizer = with_affine_model(PROBLEMS[name]())
    designs = optimizer.constrained_lhs_sampling(12, 7, criterion=criterion, report_metrics=False)
    xlimits = optimizer.xlimits
    assert designs.shape == (12, xlimits.shape[0])
    assert all(optimizer._is_within_design_bounds(x) for x in designs)
    assert_linearly_feasible(optimizer, designs)
    latent_dimension = len(optimizer.independent_indices)
    latent = ego.LHS(xlimits=np.tile([0.0, 1.0], (latent_dimension, 1)), criterion=criterion, seed=7)(12)
    normalized = (designs - xlimits[:, 0]) / (xlimits[:, 1] - xlimits[:, 0])
    assert_allclose(normalized, scipy_transform(optimizer, latent), atol=1e-6)


def test_the_dependent_coordinate_comes_from_the_completion(in_tmp_dir):
    optimizer = with_affine_model(PROBLEMS["a dependent coordinate"]())
    dependent = optimizer.dependent_indices
    assert len(dependent) == 1 and len(optimizer.independent_indices) == 2
    designs = optimizer.constrained_lhs_sampling(20, 3, report_metrics=False)
    # Exactly on the recovered affine row, not merely within the post-check's allowance.
    rows = designs @ optimizer.linear_matrix.T + optimizer.linear_offset
    assert_allclose(rows, 1.5, rtol=1e-13)


def test_constraints_no_design_satisfies(in_tmp_dir):
    optimizer = with_affine_model(linear_problem([0.0, 0.0], [1.0, 1.0], [("g", dict(lower=3.0))],
                                                 {"g": lambda x: x[0] + x[1]}))
    with pytest.raises(RuntimeError) as raised:
        optimizer.constrained_lhs_sampling(3, 0)
    assert str(raised.value) == ("Conditional LHS interval LP failed for sample 1, coordinate 0: "
                                 "minimum='primal infeasible', maximum='primal infeasible'.")
    assert optimizer.conditional_lhs_reference_points is None


def test_the_spread_line_against_cdist_and_percentile(in_tmp_dir, capsys):
    optimizer = with_affine_model(PROBLEMS["six coordinates, three rows"](), n_doe=22)
    designs = optimizer.constrained_lhs_sampling(9, 5, criterion="cm")
    lines = capsys.readouterr().out.splitlines()
    cloud = optimizer.conditional_lhs_reference_points
    assert cloud.shape == (110, 6)
    assert_allclose(cloud, optimizer.constrained_lhs_sampling(110, 1000005, criterion="cm", report_metrics=False))
    xlimits = optimizer.xlimits
    lower, ranges = xlimits[:, 0], xlimits[:, 1] - xlimits[:, 0]
    normalized, reference = (designs - lower) / ranges, (cloud - lower) / ranges
    diagonal = np.sqrt(6)
    pairwise = cdist(normalized, normalized) / diagonal
    np.fill_diagonal(pairwise, np.inf)
    fill = np.min(cdist(reference, normalized), axis=1) / diagonal
    expected = (f"EGO:INFO Conditional-LHS normalized spread: d_min={float(np.min(pairwise)):.6g}, "
                f"h95={float(np.percentile(fill, 95.0)):.6g}, hmax={float(np.max(fill)):.6g}; "
                "1.0 is the normalized design-box diagonal.")
    assert lines == ["EGO:INFO Generating 110-point conditional-LHS reference cloud for normalized spread "
                     "metrics...", expected]


def test_arguments_as_the_python_surface_takes_them(in_tmp_dir, capsys):
    optimizer = Optimizer(quadratic_problem())
    assert optimizer.conditional_lhs_reference_points is None and optimizer.doe_x is None
    first = optimizer.constrained_lhs_sampling(2.9, "4", None, "ese", 0)
    assert first.shape == (2, 3)
    assert capsys.readouterr().out == "", "report_metrics is tested for truth"
    # Excluding one design (a one-dimensional vector) abandons the attempt of seed 4: seed 5 follows.
    following = optimizer.constrained_lhs_sampling(count=2, seed=5, criterion="ese", report_metrics=[])
    again = optimizer.constrained_lhs_sampling(2, 4, excluded_points=first[1], report_metrics=False)
    assert_allclose(again, following, rtol=0, atol=0)
    assert optimizer.constrained_lhs_sampling(2, 4, np.empty((0, 3)), "ese", False).tolist() == first.tolist()
    for count in (0, -2**70):
        with pytest.raises(ValueError, match=r"^Conditional LHS count must be positive\.$"):
            optimizer.constrained_lhs_sampling(count, 2**70, excluded_points=[1.0])
    with pytest.raises(ValueError, match=r"^Each design in excluded_points must have 3 entries, one per active "
                                         r"design coordinate; got 1\.$"):
        optimizer.constrained_lhs_sampling(2, 2**70, excluded_points=[0.5])  # the seed is converted last
    with pytest.raises(ValueError, match=r"^seed = 1180591620717411303424 does not fit in a 64-bit integer\.$"):
        optimizer.constrained_lhs_sampling(2, 2**70)
    with pytest.raises(ValueError, match=r"^LHS criterion must be 'ese' or 'cm', not 'maximin'\.$"):
        optimizer.constrained_lhs_sampling(2, 0, criterion="maximin")
    with pytest.raises(ValueError, match="invalid literal for int"):
        optimizer.constrained_lhs_sampling("many", 0)
    assert optimizer._is_within_design_bounds([1.0, -1.0, 2.0]) is True
    assert optimizer._is_within_design_bounds([1.0 + 2e-12, 0.0, 0.0]) is False


@pytest.mark.parametrize("name", ["n_doe", "seed", "n_multi_start", "ego_n_iters"])
def test_a_control_too_large_for_the_native_integer(in_tmp_dir, name):
    with pytest.raises(ValueError, match=rf"^{name} = -1180591620717411303424 does not fit in a 64-bit integer\.$"):
        Optimizer(quadratic_problem(), **{name: -(2**70)})
    assert Optimizer(quadratic_problem(), seed=-(2**63)).seed == -(2**63)


@pytest.mark.parametrize("criterion", ["ese", "cm"])
def test_lhs_is_latin_and_seeded(criterion):
    xlimits = np.array([[-1.0, 1.0], [0.0, 10.0], [5.0, 6.0]])
    points = ego.LHS(xlimits=xlimits, criterion=criterion, seed=-9)(25)
    assert points.shape == (25, 3)
    strata = np.floor((points - xlimits[:, 0]) / (xlimits[:, 1] - xlimits[:, 0]) * 25).astype(int)
    assert all(sorted(column) == list(range(25)) for column in strata.T)
    assert_allclose(points, ego.LHS(xlimits=xlimits, criterion=criterion, seed=-9)(25), rtol=0, atol=0)
    assert not np.allclose(points, ego.LHS(xlimits=xlimits, criterion=criterion, seed=-8)(25))
    with pytest.raises(TypeError):
        ego.LHS(xlimits, criterion, -9)  # keywords only
    with pytest.raises(ValueError, match=r"^LHS criterion must be 'ese' or 'cm', not 'c'\.$"):
        ego.LHS(xlimits=xlimits, criterion="c", seed=0)


def test_ese_spreads_better_than_random_latin_hypercubes():
    # The smallest pairwise distance of "ese" against the median of random Latin hypercubes.
    rng = np.random.default_rng(0)
    random_minima = []
    for _ in range(20):
        random_lhs = (np.array([rng.permutation(20) for _ in range(5)]).T + rng.random((20, 5))) / 20
        random_minima.append(cdist(random_lhs, random_lhs)[np.triu_indices(20, 1)].min())
    ese = [ego.LHS(xlimits=np.tile([0.0, 1.0], (5, 1)), criterion="ese", seed=s)(20) for s in range(5)]
    ese_minima = [cdist(p, p)[np.triu_indices(20, 1)].min() for p in ese]
    assert np.median(ese_minima) > np.median(random_minima)


def test_initial_doe_generated_on_one_process(in_tmp_dir, capsys):
    optimizer = Optimizer(quadratic_problem(), n_doe=4, seed=-100)
    optimizer._build_initial_doe()
    lines = [line.removeprefix("EGO:INFO ") for line in capsys.readouterr().out.splitlines()]
    assert lines[0] == "No DOE history JSON was found."
    assert lines[3] == "Created 4 conditionally transformed, linearly feasible DOE designs without rejection filtering."
    assert lines[-1] == "Initial DOE evaluations complete: 4/4 valid; 0 failed point(s) discarded."
    assert [line.split(":")[0] for line in lines if line.startswith("DOE candidate")] == [
        f"DOE candidate {k}/4" for k in range(1, 5)]
    # The DOE sampler's seed is seed + 100 (here 0), its criterion "ese".
    fresh = Optimizer(quadratic_problem(), n_doe=4)
    assert_allclose(optimizer.doe_x, fresh.constrained_lhs_sampling(4, 0, criterion="ese", report_metrics=False),
                    rtol=0, atol=0)
    assert_allclose(np.array(optimizer.x_data), optimizer.doe_x, rtol=0, atol=0)
    assert [record["source"] for record in optimizer.history_records] == ["doe"] * 4


def test_a_run_on_badly_scaled_rows(in_tmp_dir, capsys):
    # The DOE and every EI start set are drawn on these rows.
    optimizer = Optimizer(PROBLEMS["badly scaled rows"](), n_doe=6, ego_n_iters=2)
    optimizer.run()
    out = capsys.readouterr().out
    assert "EGO:INFO Initial DOE evaluations complete: 6/6 valid; 0 failed point(s) discarded." in out.splitlines()
    sources = [record["source"] for record in optimizer.history_records]
    assert sources == ["baseline"] + ["doe"] * 6 + ["infill"] * 2
    designs = np.array(optimizer.x_data[1:])  # the baseline is the problem's own start, not drawn
    assert all(optimizer._is_within_design_bounds(x) for x in designs)
    assert_linearly_feasible(optimizer, designs)
    assert_allclose(designs[:, 0], 4.0, rtol=1e-9)  # 1e-5 x0 == 4e-5


@pytest.mark.parametrize("a0, a1, partials, top", [(0.3, -0.7, "cs", 1e8), (1.0, -1.0, "fd", 1e8),
                                                   (0.3, -0.7, "cs", -1e8)],
                         ids=["0.3 x0 - 0.7 x1, exact", "x0 - x1, partials by differences",
                              "0.3 x0 - 0.7 x1 on negative values"])
def test_a_run_on_an_equality_over_a_box_of_1e8(in_tmp_dir, capsys, a0, a1, partials, top):
    # Rows with terms of 1e7 to 1e8 round off far above 1e-9 of their bound 0: the sampler refused its own
    # designs, the first problem's DOE and, with this seed, an EI start set of the second. On the box of negative
    # values a row's term size must be that of the terms' magnitudes: signed, it is negative and every design is
    # refused.
    optimizer = Optimizer(large_box_equality_problem(a0, a1, partials, top), n_doe=4, ego_n_iters=2,
                          n_multi_start=4, seed=6)
    optimizer.run()
    assert "Initial DOE evaluations complete: 4/4 valid" in capsys.readouterr().out
    assert [record["source"] for record in optimizer.history_records] == ["baseline"] + ["doe"] * 4 + ["infill"] * 2
    assert all(record["feasible"] for record in optimizer.history_records)
    designs = np.array(optimizer.x_data)  # the baseline, the DOE and the infills
    matrix, offset = optimizer.linear_matrix, optimizer.linear_offset
    values = designs @ matrix.T + offset
    terms = np.abs(designs) @ np.abs(matrix.T) + np.abs(offset)
    assert np.all(np.abs(values) <= 1e-9 * terms)
    assert np.all(terms > 1e6)  # far above the unit floor: round-off of ~1e-8 exceeds 1e-9 of the bound


# (problem, column units, row units, ref): boxes from 1e-2 to 1e12, mixed in one problem.
UNITS = [
    ("band", [1e10, 1e10], [1e10, 1e10], False),
    ("band", [1e12, 1e-2], [1, 1e3], False),
    ("dispatch", [1e6, 1e6, 1e6], [1e6, 1e6, 1e6], False),  # in W
    ("dispatch", [1e6, 1e6, 1e6], [1e6, 1e6, 1e6], True),
    ("dispatch", [1e6, 1, 1e3], [1e6, 1e3, 1], False),
    ("coefficients against ranges", [1, 1], [1], True),
    ("coefficients against ranges", [5e-10, 50], [1], False),  # both boxes of unit size
]


@pytest.mark.parametrize("name, column_units, row_units, ref", UNITS,
                         ids=[f"{u[0]} in {u[1]}, {u[2]}{' with ref' if u[3] else ''}" for u in UNITS])
def test_one_problem_in_any_units_draws_the_same_designs(tmp_path, monkeypatch, name, column_units, row_units, ref):
    """The same problem written in other units draws the same DOE, divided by the box, to round-off, and every
    record is feasible: the equality rows' dependent coordinates and the sampler's programs follow the box, not
    the units. The rows in the box's units span 1e-9 to 1e12 here."""

    def normalized_doe(folder, *units):
        folder.mkdir()
        monkeypatch.chdir(folder)
        lower, upper, rows, bounds, start = UNITS_PROBLEMS[name]
        optimizer = Optimizer(problem_in_units(lower, upper, rows, bounds, start, *units), n_doe=6, ego_n_iters=0,
                              seed=3)
        optimizer.run()
        assert [r["source"] for r in optimizer.history_records] == ["baseline"] + ["doe"] * 6
        assert all(r["feasible"] for r in optimizer.history_records)
        low, high = optimizer.xlimits[:, 0], optimizer.xlimits[:, 1]
        return (np.array(optimizer.x_data) - low) / (high - low)

    reference = normalized_doe(tmp_path / "reference")
    assert_allclose(normalized_doe(tmp_path / "units", column_units, row_units, ref), reference, rtol=0, atol=1e-9)


# The first equality in units 100 times larger, the second, and every box and row in units of its own.
NEARLY_PARALLEL_UNITS = [(None, [1e-2, 1, 1]), (None, [1, 1e-2, 1]), ([1e-2, 1e6, 1, 1e3, 1, 1e-1], [1e2, 1e-2, 1e4])]


@pytest.mark.parametrize("column_units, row_units", NEARLY_PARALLEL_UNITS,
                         ids=["first equality /100", "second equality /100", "every box and row"])
def test_nearly_parallel_equalities_run_in_any_units(tmp_path, monkeypatch, column_units, row_units):
    """Two equalities parallel to 3e-7 and a band as close to them: a sampler that met each row to an absolute
    tolerance left their difference free in some units, drew designs off it and ended after the baseline. In
    any units the whole run's designs meet both equalities to round-off and its DOE is the same."""
    lower, upper, rows, bounds, start = UNITS_PROBLEMS["nearly parallel equalities"]

    def normalized_run(folder, *units):
        folder.mkdir()
        monkeypatch.chdir(folder)
        optimizer = Optimizer(problem_in_units(lower, upper, rows, bounds, start, *units), n_doe=6, ego_n_iters=2,
                              seed=3)
        optimizer.run()
        assert [r["source"] for r in optimizer.history_records] == ["baseline"] + ["doe"] * 6 + ["infill"] * 2
        assert all(r["feasible"] for r in optimizer.history_records)
        low, high = optimizer.xlimits[:, 0], optimizer.xlimits[:, 1]
        return (np.array(optimizer.x_data) - low) / (high - low)  # the box is [0, 1] as first written

    reference = normalized_run(tmp_path / "reference")
    designs = normalized_run(tmp_path / "units", column_units, row_units)
    targets = np.array([bounds[0][0], bounds[1][0]])
    assert np.all(np.abs(designs @ np.array(rows[:2]).T - targets) <= 1e-13)
    assert_allclose(designs[:7], reference[:7], rtol=0, atol=1e-7)  # the baseline and the DOE
