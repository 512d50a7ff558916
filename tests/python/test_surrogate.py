"""Surrogates from Python: assignable models, EI, predicted feasibility, the predicted constraint dicts,
training and the multistart infill search (checked against SciPy's SLSQP on the same surrogates)."""

import copy
import re
import time

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.stats import norm

import tarnwick.base.ego as ego

from oracles import scipy_slsqp_search
from problems import make_problem

Optimizer = ego.ego_optimizer


def search_problem():
    """x (2 entries: scalers -2 and 0.5, adder 0.5 on x0) and y; f (scaler 3);
    linear e = x0 + x1 + y == 1 (scaler 2) and c = x0 - y <= 1.5;
    nonlinear h = x0 x1 >= -0.5 (scaler 10) and q = x1 + y^2 in [-1, 2]."""

    def compute(v):
        x, y = v["x"], v["y"][0]
        return {"f": (x[0] - 0.3) ** 2 + np.sin(2 * x[1]) + 0.5 * y * y, "e": x[0] + x[1] + y, "c": x[0] - y,
                "h": x[0] * x[1], "q": x[1] + y * y}

    return make_problem(
        inputs={"x": [0.5, 0.25], "y": 0.25}, outputs={"f": 0.0, "e": 0.0, "c": 0.0, "h": 0.0, "q": 0.0},
        compute=compute,
        design_vars=[("x", dict(lower=[-2.0, -1.0], upper=[2.0, 3.0], scaler=[-2.0, 0.5], adder=[0.5, 0.0])),
                     ("y", dict(lower=-1.0, upper=1.0))],
        objective_options=dict(scaler=3.0),
        constraints=[("e", dict(equals=1.0, scaler=2.0, linear=True)), ("h", dict(lower=-0.5, scaler=10.0)),
                     ("c", dict(upper=1.5, linear=True)), ("q", dict(lower=-1.0, upper=2.0))],
    )


def respond(x):
    """The problem's responses at a design, as an evaluation pair."""
    x0, x1, y = x
    values = {"e": [x0 + x1 + y], "h": [x0 * x1], "c": [x0 - y], "q": [x1 + y * y]}
    return (x0 - 0.3) ** 2 + np.sin(2 * x1) + 0.5 * y * y, values


def plane_designs(count, seed):
    """Designs on the equality plane x0 + x1 + y = 1 inside the bounds with x0 - y <= 1.5."""
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < count:
        x0, y = rng.uniform(-2, 2), rng.uniform(-1, 1)
        x1 = 1.0 - x0 - y
        if -1 <= x1 <= 3 and x0 - y <= 1.5:
            out.append([x0, x1, y])
    return np.array(out)


@pytest.fixture
def optimizer(in_tmp_dir):
    prob = search_problem()
    prob.run_model()
    opt = Optimizer(prob)
    opt._initialize_linear_constraints(opt._get_active_design_vector())
    return opt


def record(opt, designs):
    for x in designs:
        opt._record_evaluation(x, respond(x), "doe", save_history=False)


class Chosen:
    """A model with a chosen mean, variance and gradients everywhere; keeps the names of its calls."""

    def __init__(self, mean=0.0, variance=0.0, mean_gradient=(0.0, 0.0, 0.0), variance_gradient=(0.0, 0.0, 0.0)):
        self.mean, self.variance = mean, variance
        self.mean_gradient, self.variance_gradient = np.array(mean_gradient), np.array(variance_gradient)
        self.calls = []

    def predict_values(self, x):
        self.calls.append("values")
        return np.full((np.atleast_2d(x).shape[0], 1), self.mean)

    def predict_variances(self, x):
        self.calls.append("variances")
        return np.full((np.atleast_2d(x).shape[0], 1), self.variance)

    def predict_derivatives(self, x, k):
        self.calls.append("derivatives")
        return np.full((np.atleast_2d(x).shape[0], 1), self.mean_gradient[k])

    def predict_variance_gradient(self, x):
        self.calls.append("variance gradient")
        return self.variance_gradient.reshape(-1, 1)


class Boom(Exception):
    pass


class Raising(Chosen):
    """Raises its own exception object from every prediction."""

    def __init__(self):
        super().__init__()
        self.error = Boom("prediction failed")

    def predict_values(self, x):
        raise self.error

    predict_variances = predict_derivatives = predict_variance_gradient = predict_values


def test_models_and_timer_are_assignable(optimizer):
    model, other = Chosen(1.0), Chosen(2.0)
    optimizer.objective_model = model
    assert optimizer.objective_model is model
    optimizer.constraint_models = [model, other]
    assert len(optimizer.constraint_models) == 2 and optimizer.constraint_models == [model, other]
    optimizer.constraint_models[1] = model
    assert optimizer.constraint_models[-1] is model
    assert list(optimizer.constraint_models) == [model, model]
    kriging = ego.Kriging(xlimits=optimizer.xlimits)
    optimizer.objective_model = kriging
    assert optimizer.objective_model is kriging
    optimizer.objective_model = None
    assert optimizer.objective_model is None
    optimizer.constraint_models[0] = None  # a list element is any object; None has no predictions
    assert optimizer.constraint_models[0] is None
    with pytest.raises(AttributeError, match="predict_values"):
        optimizer._is_predicted_feasible([0.5, 0.25, 0.25])

    optimizer.timing_start_time = time.perf_counter() - 5.0
    assert optimizer._elapsed_phase_time() == pytest.approx(5.0, abs=0.5)
    start = time.perf_counter()
    optimizer.timing_start_time = start
    assert optimizer.timing_start_time == pytest.approx(start, abs=1e-6)


def test_ei_worked_numbers_and_shapes(optimizer):
    record(optimizer, [[0.5, 0.25, 0.25]])
    reference = optimizer.objective_data[0]
    optimizer.objective_model = Chosen(reference - 0.5, 0.25, [1.0, -2.0, 0.0], [0.5, 0.0, 0.0])
    ei = optimizer.ei([0.1, 0.2, 0.3])
    assert ei.shape == (1,)
    assert ei[0] == pytest.approx(0.5 * (norm.cdf(1) + norm.pdf(1)), rel=1e-14)
    assert optimizer.ei(np.zeros((4, 3))).shape == (4,)
    gradient = optimizer._ei_gradient([0.1, 0.2, 0.3])
    assert_allclose(gradient, [-norm.cdf(1) + 0.5 * norm.pdf(1), 2 * norm.cdf(1), 0.0], rtol=1e-14)


def test_ei_errors_come_before_any_model_call(optimizer):
    with pytest.raises(RuntimeError, match="^The objective surrogate has not been trained.$"):
        optimizer.ei([0.0, 0.0, 0.0])
    model = Chosen(0.0, 1.0)
    optimizer.objective_model = model
    with pytest.raises(ValueError, match="^A design must have 3 active coordinates; got 2.$"):
        optimizer.ei([0.0, 0.0])
    for rows in (0, 2):
        with pytest.raises(ValueError, match="^The EI gradient requires exactly one design point.$"):
            optimizer._ei_gradient(np.zeros((rows, 3)))
    with pytest.raises(ValueError, match="got 4"):
        optimizer._find_infill(np.zeros((1, 4)))
    for empty in ([], np.zeros((0, 3))):
        with pytest.raises(ego._InfillSelectionError, match="^No linearly feasible SLSQP start points were found.$"):
            optimizer._find_infill(empty)
    assert model.calls == []


class Misshapen(Chosen):
    def predict_values(self, x):
        return np.zeros((0, 1))


def test_misshapen_predictions_raise(optimizer):
    record(optimizer, [[0.5, 0.25, 0.25]])
    optimizer.objective_model = Misshapen(0.0, 1.0)
    with pytest.raises(ValueError, match="returned 0 x 1 predictions for 2 designs"):
        optimizer.ei(np.zeros((2, 3)))
    optimizer.constraint_models = [Misshapen(), Misshapen()]
    with pytest.raises(IndexError, match="empty prediction"):
        optimizer._is_predicted_feasible([0.5, 0.25, 0.25])


def test_relative_ei(optimizer):
    assert optimizer._relative_ei(0.4) == (None, None)
    record(optimizer, [[0.5, 0.25, 0.25], [0.0, 0.5, 0.5]])  # both actually feasible
    best, worst = sorted(optimizer.objective_data)
    relative, scale = optimizer._relative_ei(0.4)
    assert scale == max(abs(best), worst - best, 1e-12)
    assert relative == 0.4 / scale


def test_predicted_feasibility_with_chosen_models(optimizer):
    # h >= -0.5 and -1 <= q <= 2 with the post-check tolerance 1e-3 (floor 1 on the bound).
    design = [0.5, 0.25, 0.25]
    for h, q, feasible in ((-0.5009, 2.0019, True), (-0.5011, 0.0, False), (0.0, 2.0021, False),
                           (0.0, float("nan"), False), (0.0, float("inf"), False)):
        optimizer.constraint_models = [Chosen(h), Chosen(q)]
        assert optimizer._is_predicted_feasible(design) is feasible, (h, q)
    models = [Chosen(0.0), Chosen(0.0)]
    optimizer.constraint_models = models
    assert optimizer._is_predicted_feasible([0.5, 0.25, 0.5]) is False  # off the equality plane
    assert models[0].calls == models[1].calls == []


def test_constraint_dicts(optimizer):
    optimizer.constraint_models = [Chosen(-0.4, mean_gradient=[3.0, -1.0, 2.0]), Chosen(1.0)]
    maps = optimizer._scipy_nonlinear_constraints(True)
    assert [sorted(m) for m in maps] == [["fun", "jac", "type"]] * 3
    assert {m["type"] for m in maps} == {"ineq"}
    z = optimizer._scale_internal_design([0.5, 0.25, 0.25])
    half = 0.5 * optimizer.infill_postcheck_tol
    assert maps[0]["fun"](z) == pytest.approx(10.0 * (-0.4 - (-0.5 - half)))
    assert maps[1]["fun"](z) == pytest.approx(1.0 - (-1.0 - half))
    assert maps[2]["fun"](z) == pytest.approx((2.0 + 2 * half) - 1.0)
    assert_allclose(maps[0]["jac"](z), 10.0 * np.array([3.0, -1.0, 2.0]) / optimizer.x_scaler)
    assert [sorted(m) for m in optimizer._scipy_nonlinear_constraints(0)] == [["fun", "type"]] * 3


def test_constraint_models_is_a_list_the_optimizer_reads(optimizer):
    a, b = Chosen(1.0), Chosen(2.0)
    design = [0.5, 0.25, 0.25]
    optimizer.constraint_models = (m for m in (a, b))  # any iterable
    models = optimizer.constraint_models
    assert type(models) is list and models == [a, b] and optimizer.constraint_models is models
    assert models[:1] == [a] and models[::-1] == [b, a] and models.index(b) == 1 and b in models
    assert copy.copy(models) == [a, b] and models.copy() == [a, b]
    assert optimizer._is_predicted_feasible(design)
    # A change made in place reaches the optimizer; a copy is the caller's own.
    copied = models.copy()
    copied[0] = Chosen(-1.0)  # would violate h >= -0.5
    assert optimizer._is_predicted_feasible(design)
    models[0] = Chosen(-1.0)
    assert not optimizer._is_predicted_feasible(design)
    models[:] = [a, b]
    assert optimizer._is_predicted_feasible(design)
    # A list given to the attribute is the attribute.
    given = [a, b]
    optimizer.constraint_models = given
    given[1] = Chosen(5.0)  # violates q <= 2
    assert optimizer.constraint_models is given and not optimizer._is_predicted_feasible(design)

    # Training puts a new list in place; the old one no longer reaches the optimizer.
    record(optimizer, plane_designs(6, 2))
    optimizer.timing_start_time = time.perf_counter()
    optimizer._train_surrogates()
    trained = optimizer.constraint_models
    assert type(trained) is list and trained is not given and given[0] is a
    assert [type(m) for m in trained] == [ego.Kriging, ego.Kriging] and optimizer.constraint_models is trained
    feasible = optimizer._is_predicted_feasible(design)
    given[0] = Chosen(-1.0)
    assert optimizer._is_predicted_feasible(design) == feasible


def test_constraint_dicts_follow_a_kriging_retrained_in_place(optimizer):
    x = plane_designs(6, 5)
    h, q = ego.Kriging(xlimits=optimizer.xlimits), ego.Kriging(xlimits=optimizer.xlimits)
    for model in (h, q):
        model.set_training_values(x, x[:, 0])
        model.train()
    optimizer.constraint_models = [h, q]
    lower_h = optimizer._scipy_nonlinear_constraints(True)[0]
    design = np.array([[0.3, 0.4, 0.3]])
    z = optimizer._scale_internal_design(design[0])
    half = 0.5 * optimizer.infill_postcheck_tol

    def expected():
        gradient = [h.predict_derivatives(design, k)[0, 0] for k in range(3)]
        return 10.0 * (h.predict_values(design)[0, 0] + 0.5 + half), 10.0 * np.array(gradient) / optimizer.x_scaler

    for values in (x[:, 0], 5.0 + 2.0 * x[:, 1] - x[:, 2] ** 2):
        h.set_training_values(x, values)
        with pytest.raises(RuntimeError, match="not trained"):
            lower_h["fun"](z)
        h.train()
        value, gradient = expected()
        assert lower_h["fun"](z) == pytest.approx(value, rel=1e-12)
        assert_allclose(lower_h["jac"](z), gradient, rtol=1e-12)


class Undecidable:
    """A flag whose truth cannot be told."""

    def __init__(self):
        self.error = Boom("no truth value")

    def __bool__(self):
        raise self.error


def test_the_gradient_flag_is_read_for_its_truth(optimizer):
    optimizer.constraint_models = [Chosen(0.0), Chosen(0.0)]
    for flag, analytic in ((np.bool_(True), True), ([], False), ("yes", True)):
        keys = ["fun", "jac", "type"] if analytic else ["fun", "type"]
        assert [sorted(m) for m in optimizer._scipy_nonlinear_constraints(flag)] == [keys] * 3, flag
    flag = Undecidable()
    with pytest.raises(Boom) as caught:
        optimizer._scipy_nonlinear_constraints(flag)
    assert caught.value is flag.error


def test_an_exception_in_a_python_model_comes_out_as_itself(optimizer):
    record(optimizer, plane_designs(3, 0))
    starts = plane_designs(3, 1)
    raising = Raising()
    optimizer.objective_model = raising
    optimizer.constraint_models = [Chosen(0.0), Chosen(0.0)]
    optimizer.timing_start_time = time.perf_counter()
    with pytest.raises(Boom) as caught:
        optimizer._find_infill(starts)
    assert caught.value is raising.error
    optimizer.objective_model = Chosen(0.0, 1.0)
    optimizer.constraint_models = [Chosen(0.0), raising]
    with pytest.raises(Boom) as caught:
        optimizer._find_infill(starts)
    assert caught.value is raising.error
    fun = optimizer._scipy_nonlinear_constraints(True)[1]["fun"]
    with pytest.raises(Boom) as caught:
        fun(np.zeros(3))
    assert caught.value is raising.error


def test_training_builds_one_kriging_per_response(optimizer, capsys):
    with pytest.raises(RuntimeError, match="^At least two successful analyses are required.$"):
        optimizer._train_surrogates()
    record(optimizer, plane_designs(8, 2))
    optimizer.timing_start_time = time.perf_counter()
    optimizer._train_surrogates()
    assert isinstance(optimizer.objective_model, ego.Kriging)
    assert len(optimizer.constraint_models) == 2
    assert all(isinstance(m, ego.Kriging) for m in optimizer.constraint_models)
    x = np.array(optimizer.x_data)
    assert_allclose(optimizer.objective_model.predict_values(x)[:, 0], optimizer.objective_data, rtol=1e-4)
    assert_allclose(optimizer.constraint_models[1].predict_values(x)[:, 0], np.array(optimizer.constraint_data)[:, 1],
                    rtol=1e-4)
    # The constraint dicts on Kriging models: analytic Jacobians against central differences (a step
    # well above the models' rounding noise).
    z = optimizer._scale_internal_design([0.3, 0.4, 0.3])
    for constraint in optimizer._scipy_nonlinear_constraints(True):
        steps = np.eye(3) * 1e-3
        numeric = [(constraint["fun"](z + h) - constraint["fun"](z - h)) / 2e-3 for h in steps]
        assert_allclose(constraint["jac"](z), numeric, rtol=1e-3, atol=1e-6)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "EGO:INFO Training objective Kriging model with 8 samples..."
    assert lines[2] == "EGO:INFO Training nonlinear Kriging model 1/2 (h[0])..."
    assert re.fullmatch(r"EGO:INFO Nonlinear Kriging training complete \(q\[0\]\): cumulative iteration time=\d+\.\d{3} s",
                        lines[5])
    assert len(lines) == 7





def test_search_on_kriging_surrogates_against_scipy(optimizer, capsys):
    record(optimizer, plane_designs(5, 3))
    optimizer.timing_start_time = time.perf_counter()
    optimizer._train_surrogates()
    starts = plane_designs(6, 4)
    capsys.readouterr()
    x_infill, maximum_ei, used_slsqp, label = optimizer._find_infill(starts)
    lines = capsys.readouterr().out.splitlines()
    reference = scipy_slsqp_search(optimizer, starts)

    assert lines[4] == "EGO:INFO EI multistart optimization: 6 SLSQP starts using analytical SMT gradients"
    for i, (line, (success, feasible, ei, nit, nfev)) in enumerate(zip(lines[5:11], reference)):
        match = re.fullmatch(r"EGO:INFO   EI start (\d\d)/06: success=(True|False), feasible=(True|False), "
                             r"nit=(\d+), nfev=(\d+), EI=(\S+), cumulative iteration time=\d+\.\d{3} s", line)
        assert match, line
        assert int(match[1]) == i + 1
        assert (match[2] == "True", match[3] == "True") == (success, feasible), line
        assert float(match[6]) == pytest.approx(ei, rel=1e-5, abs=1e-12), line
        assert (int(match[4]), int(match[5])) == (nit, nfev), line
    accepted = [ei for success, feasible, ei, *_ in reference if success and feasible]
    assert accepted and used_slsqp
    assert maximum_ei >= max(accepted) * (1 - 1e-6)
    assert optimizer._is_predicted_feasible(x_infill)
    assert re.fullmatch(r"multistart point 0[1-6]/06 \(SLSQP result\)", label)
    assert lines[-1].startswith(f"EGO:INFO Selected EI {label}: EI={maximum_ei:.6e}; cumulative iteration time=")
