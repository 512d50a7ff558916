"""Evaluation on one process: the collective analysis, recording, known designs and backtracking."""

import json

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import openmdao.api as om
import tarnwick.base.ego as ego

from problems import ANALYSIS_ERROR_PREFIX, make_problem

Optimizer = ego.ego_optimizer
RULE = "EGO:INFO " + "-" * 72


class Model:
    """x (2 entries in [0, 1]); f = x0^2 + x1; linear g = x0 + x1 <= 1.5; nonlinear h = (x0 x1, x0 - x1) >= -0.5.
    `behaviour` decides what the next analyses do."""

    def __init__(self):
        self.behaviour = lambda x: None

    def compute(self, values):
        x = values["x"]
        outcome = self.behaviour(x)
        if isinstance(outcome, BaseException):
            raise outcome
        result = {"f": x[0] ** 2 + x[1], "g": x[0] + x[1], "h": np.array([x[0] * x[1], x[0] - x[1]])}
        result.update(outcome or {})
        return result


@pytest.fixture
def model():
    return Model()


@pytest.fixture
def optimizer(in_tmp_dir, model, capsys):
    prob = make_problem(inputs={"x": [0.5, 0.25]}, outputs={"f": 0.0, "g": 0.0, "h": [0.0, 0.0]},
                        compute=model.compute, design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("g", dict(upper=1.5, linear=True)), ("h", dict(lower=-0.5))])
    built = Optimizer(prob)
    capsys.readouterr()
    return built


def lines(capsys):
    return capsys.readouterr().out.splitlines()


def header(label, number, x):
    return [RULE, f"EGO:INFO {label}: analysis {number}",
            "EGO:INFO   design = " + np.array2string(np.asarray(x, dtype=float), precision=12)]


def test_valid_analysis(optimizer, capsys):
    x = [0.3, 0.1]
    result = optimizer._evaluate_collective(x=x, label="baseline")
    objective, constraints = result
    assert type(result) is tuple and type(objective) is float
    assert objective == pytest.approx(0.19)
    assert list(constraints) == ["g", "h"]
    assert_array_equal(constraints["g"], [0.4])
    np.testing.assert_allclose(constraints["h"], [0.03, 0.2])
    assert lines(capsys) == header("baseline", 1, x) + [
        f"EGO:INFO   objective f = {objective:.12g}",
        "EGO:INFO   constraint g = " + np.array2string(constraints["g"], precision=12),
        "EGO:INFO   constraint h = " + np.array2string(constraints["h"], precision=12),
        "EGO:INFO   feasible = True",
    ]
    assert optimizer.evaluation_count == 1
    assert optimizer.x_data == [] and optimizer.history_records == [], "an analysis records nothing"


def raise_(error):
    return lambda x: error


@pytest.mark.parametrize("behaviour, verdict", [
    (raise_(om.AnalysisError("x0 too big")),
     "  analysis failed: " + ANALYSIS_ERROR_PREFIX + "x0 too big"),
    (raise_(FloatingPointError("overflow in exp")),
     "  analysis failed: " + ANALYSIS_ERROR_PREFIX + "overflow in exp"),
    (raise_(FloatingPointError()), "  analysis failed: " + ANALYSIS_ERROR_PREFIX),
    (lambda x: {"f": np.nan}, "  analysis rejected: objective or constraint value is not finite"),
    (lambda x: {"h": np.array([0.0, np.inf])}, "  analysis rejected: objective or constraint value is not finite"),
])
def test_failed_and_rejected_analyses(optimizer, model, capsys, behaviour, verdict):
    model.behaviour = behaviour
    assert optimizer._evaluate_collective([0.9, 0.8], "EGO iteration 2/20") is None
    assert lines(capsys) == header("EGO iteration 2/20", 1, [0.9, 0.8]) + ["EGO:INFO " + verdict]
    assert optimizer.evaluation_count == 1
    model.behaviour = lambda x: None
    assert optimizer._evaluate_collective([0.9, 0.8], "again") is not None, "the next analysis works normally"
    assert optimizer.evaluation_count == 2


def test_non_scalar_objective_is_refused_before_any_analysis(in_tmp_dir, capsys):
    prob = make_problem(inputs={"x": 0.5}, outputs={"f": [0.0, 0.0]}, compute=lambda v: {"f": [1.0, 2.0]},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))])
    with pytest.raises(ValueError, match=r"^Objective 'f' has 2 entries; EGO needs a one-entry objective\.$"):
        Optimizer(prob)
    assert "analysis" not in capsys.readouterr().out


def test_other_errors_leave_the_analysis(optimizer, model, capsys):
    model.behaviour = raise_(KeyError("not an analysis failure"))
    with pytest.raises(KeyError, match="not an analysis failure"):
        optimizer._evaluate_collective([0.2, 0.2], "baseline")
    assert optimizer.evaluation_count == 0
    assert lines(capsys) == header("baseline", 1, [0.2, 0.2])


def test_analysis_numbers_follow_the_verdicts(optimizer, model, capsys):
    model.behaviour = raise_(om.AnalysisError("boom"))
    optimizer._evaluate_collective([0.1, 0.1], "a")
    model.behaviour = lambda x: {"g": np.nan}
    optimizer._evaluate_collective([0.2, 0.2], "b")
    model.behaviour = lambda x: None
    optimizer._evaluate_collective([0.3, 0.3], "c")
    headers = [line for line in lines(capsys) if ": analysis " in line]
    assert headers == ["EGO:INFO a: analysis 1", "EGO:INFO b: analysis 2", "EGO:INFO c: analysis 3"]
    assert optimizer.evaluation_count == 3


def test_record_evaluation(optimizer):
    x = np.array([0.3, 0.1])
    evaluation = optimizer._evaluate_collective(x, "baseline")
    assert optimizer._record_evaluation(x, evaluation, "baseline") is True
    x[0] = 99.0  # the caller's array is not kept
    infeasible = (2.0, {"g": [0.5], "h": [-0.6, 0.0]})  # h[0] below -0.5 beyond the allowance
    assert optimizer._record_evaluation(x=[0.4, 0.1], evaluation=infeasible, sample_source="doe",
                                        save_history=False) is False
    assert optimizer._record_evaluation([0.5, 0.5], None, save_history=True) is False

    assert_array_equal(optimizer.x_data, [[0.3, 0.1], [0.4, 0.1]])
    assert optimizer.objective_data == pytest.approx([0.19, 2.0])
    np.testing.assert_allclose(optimizer.constraint_data, [[0.03, 0.2], [-0.6, 0.0]])
    assert optimizer.feasible_data == [True, False]
    assert_array_equal(optimizer.failed_x_data, [[0.5, 0.5]])
    records = optimizer.history_records
    assert [(r["sample_id"], r["source"], r["status"]) for r in records] == \
        [(0, "baseline", "success"), (1, "unknown", "failed")]
    assert records[0]["constraints"] == {"g": 0.4, "h": pytest.approx([0.03, 0.2])}
    with open(optimizer.history_file) as f:
        assert json.load(f)["samples"] == records


@pytest.mark.parametrize("change, expected", [
    (lambda e: e[1].pop("h"), KeyError),
    (lambda e: e[1].update(h=[0.1]), IndexError),
])
def test_record_evaluation_checks_before_appending(optimizer, change, expected):
    evaluation = (1.0, {"g": [0.5], "h": [0.0, 0.0]})
    change(evaluation)
    with pytest.raises(expected):
        optimizer._record_evaluation([0.5, 0.5], evaluation)
    assert optimizer.x_data == [] and optimizer.feasible_data == [] and optimizer.history_records == []


def test_failed_designs_and_known_points(optimizer):
    assert optimizer._is_known_point(point=[0.5, 0.5]) is False
    optimizer._record_failed_design([0.5, 0.5])
    optimizer._record_failed_design(np.array([0.5, 0.5]), "infill")  # the same design again
    optimizer._record_failed_design([0.5, 0.5 + 5e-11], sample_source="doe")  # the same design
    optimizer._record_failed_design(x=[0.0, 1e-10], save_history=False)  # exactly 1e-10 away from ...
    optimizer._record_failed_design([0.0, 0.0], "doe", False)  # ... this one: both are kept
    assert_array_equal(optimizer.failed_x_data, [[0.5, 0.5], [0.0, 1e-10], [0.0, 0.0]])
    assert [(r["source"], r["status"]) for r in optimizer.history_records] == \
        [("unknown", "failed"), ("infill", "failed"), ("doe", "failed")]
    assert optimizer.x_data == [] and optimizer.objective_data == []

    optimizer._record_evaluation([0.25, 0.75], (1.0, {"g": [1.0], "h": [0.0, 0.0]}), "doe", False)
    assert optimizer._is_known_point([0.5, 0.5]) is True
    assert optimizer._is_known_point((0.25, 0.75 + 5e-11)) is True
    assert optimizer._is_known_point([0.25, 0.75 + 1e-10]) is False
    assert optimizer._is_known_point([0.3, 0.3]) is False


def successful_sample(optimizer, x):
    optimizer._record_evaluation(x, optimizer._evaluate_collective(x, "doe"), "doe")


def test_backtracking_not_needed(optimizer, capsys):
    x = np.array([0.4, 0.2])
    design, evaluation = optimizer._evaluate_infill_with_backtracking(x_infill=x, label="EGO iteration 1/20")
    assert_array_equal(design, x) and design is not x
    assert evaluation[0] == pytest.approx(0.36)
    assert lines(capsys) == header("EGO iteration 1/20", 1, x) + [
        "EGO:INFO   objective f = 0.36", "EGO:INFO   constraint g = [0.6]", "EGO:INFO   constraint h = [0.08 0.2 ]",
        "EGO:INFO   feasible = True"]
    assert optimizer.failed_x_data == [] and optimizer.history_records == []


def test_backtracking_without_anchor(optimizer, model, capsys):
    model.behaviour = raise_(om.AnalysisError("boom"))
    design, evaluation = optimizer._evaluate_infill_with_backtracking([1.0, 0.5], "EGO iteration 1/20")
    assert evaluation is None
    assert_array_equal(design, [1.0, 0.5])
    assert lines(capsys)[-2:] == [
        "EGO:INFO   analysis failed: " + ANALYSIS_ERROR_PREFIX + "boom",
        "EGO:INFO Infill CFD failed; backtracking skipped because no successful linearly feasible sample is "
        "available."]
    assert_array_equal(optimizer.failed_x_data, [[1.0, 0.5]])
    assert [(r["source"], r["status"]) for r in optimizer.history_records] == [("infill", "failed")]


def test_backtracking_recovers_halfway(optimizer, model, capsys):
    successful_sample(optimizer, [0.0, 0.5])
    successful_sample(optimizer, [0.1, 0.0])  # farther from the infill in normalized distance
    capsys.readouterr()
    model.behaviour = lambda x: om.AnalysisError("too far") if x[0] > 0.6 else None
    design, evaluation = optimizer._evaluate_infill_with_backtracking([1.0, 0.5], "EGO iteration 3/20")
    assert_array_equal(design, [0.5, 0.5])
    assert evaluation[0] == pytest.approx(0.75)
    out = [line for line in lines(capsys) if "EGO:INFO  " not in line and line != RULE]
    assert out == [
        "EGO:INFO EGO iteration 3/20: analysis 3",
        "EGO:INFO Infill CFD failed; starting up to 5 halfway backtracking attempts toward the closest "
        "successful sample.",
        "EGO:INFO Backtracking attempt 1/5: lambda=0.5.",
        "EGO:INFO EGO iteration 3/20 backtracking 1/5: analysis 4",
        "EGO:INFO Backtracking attempt 1/5 succeeded.",
    ]
    assert_array_equal(optimizer.failed_x_data, [[1.0, 0.5]])
    assert len(optimizer.x_data) == 2, "the caller records the successful design"


def test_backtracking_skips_known_designs_and_gives_up(optimizer, model, capsys):
    successful_sample(optimizer, [0.0, 0.0])
    optimizer._record_failed_design([0.5, 0.5], save_history=False)  # attempt 1's design
    capsys.readouterr()
    model.behaviour = raise_(om.AnalysisError("no"))
    design, evaluation = optimizer._evaluate_infill_with_backtracking(np.array([1.0, 1.0]), "EGO iteration 2/4")
    assert evaluation is None
    assert_array_equal(design, [1.0, 1.0])
    messages = [line for line in lines(capsys) if "analysis" not in line and "design =" not in line
                and line != RULE]
    assert messages == [
        "EGO:INFO Infill CFD failed; starting up to 5 halfway backtracking attempts toward the closest "
        "successful sample.",
        "EGO:INFO Backtracking attempt 1/5 skipped: lambda=0.5 was already evaluated.",
        "EGO:INFO Backtracking attempt 2/5: lambda=0.25.", "EGO:INFO Backtracking attempt 2/5 failed.",
        "EGO:INFO Backtracking attempt 3/5: lambda=0.125.", "EGO:INFO Backtracking attempt 3/5 failed.",
        "EGO:INFO Backtracking attempt 4/5: lambda=0.0625.", "EGO:INFO Backtracking attempt 4/5 failed.",
        "EGO:INFO Backtracking attempt 5/5: lambda=0.03125.", "EGO:INFO Backtracking attempt 5/5 failed.",
        "EGO:INFO All 5 infill backtracking attempts failed; no sample was added to surrogate training.",
    ]
    fractions = [0.25, 0.125, 0.0625, 0.03125]
    assert_array_equal(optimizer.failed_x_data, [[0.5, 0.5], [1.0, 1.0]] + [[f, f] for f in fractions])
    failed = [r for r in optimizer.history_records if r["status"] == "failed"]
    assert [r["design_vector"] for r in failed] == [[1.0, 1.0]] + [[f, f] for f in fractions]
    assert {r["source"] for r in failed} == {"infill"}
    assert optimizer.evaluation_count == 1 + 1 + 4


def test_backtracking_anchor(optimizer):
    assert optimizer._closest_successful_backtracking_anchor([1.0, 1.0]) is None
    for x in ([0.0, 0.5], [0.5, 0.0], [0.9, 0.9]):
        optimizer._record_evaluation(x, (1.0, {"g": [1.0], "h": [0.0, 0.0]}), "doe", False)
    anchor = optimizer._closest_successful_backtracking_anchor(failed_x=[0.5, 0.5])
    assert_array_equal(anchor, [0.0, 0.5]), "a tie goes to the sample recorded first"
    anchor[0] = 7.0
    assert_array_equal(optimizer.x_data[0], [0.0, 0.5])
    assert_array_equal(optimizer._closest_successful_backtracking_anchor((1, 1)), [0.9, 0.9])


@pytest.mark.parametrize("options, value, feasible", [
    (dict(upper=100.0), 100.05, True),
    (dict(upper=100.0), 100.2, False),
    (dict(lower=0.5), 0.5 - 0.0005, True),
    (dict(lower=0.5), 0.5 - 0.002, False),
    (dict(equals=0.0), 0.0009, True),
    (dict(equals=0.0), -0.0011, False),
    (dict(equals=-200.0), -199.85, True),
    (dict(equals=-200.0), -200.25, False),
    (dict(lower=1000.0, upper=1000.0 + 5e-3), 1001.0 + 2e-3, False),  # an equality entry: target 1000, allowance 1
    (dict(lower=1.0, upper=1.0 + 2e-5), 1.0 + 2e-5 + 9e-4, True),  # no equality: one-sided tests
    (dict(lower=0.0, upper=1e-9), 0.002, False),
    (dict(lower=0.0, upper=2e-8), -0.0009, True),
    (dict(lower=-1e20, upper=1e30), -1e25, True),
    (dict(upper=1.0), np.nan, True),
])
def test_actual_feasibility_of_nonlinear_entries(in_tmp_dir, options, value, feasible):
    prob = make_problem(inputs={"x": 0.5}, outputs={"f": 0.0, "h": [0.0, 0.0]}, compute=lambda v: {},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))], constraints=[("h", options)])
    optimizer = Optimizer(prob)
    assert optimizer._is_evaluation_feasible(x=[0.5], evaluation=(1.0, {"h": [value, value]})) is feasible
    assert optimizer._is_evaluation_feasible([0.5], (1.0, {"h": np.array([value, value])})) is feasible


def test_actual_feasibility_judges_linear_rows_by_the_affine_model(optimizer):
    x = optimizer._get_active_design_vector()
    optimizer.prob.run_model()
    optimizer._initialize_linear_constraints(x)
    good_h = {"h": [0.0, 0.0]}
    assert optimizer._is_evaluation_feasible([0.5, 0.5], (1.0, {"g": [99.0], **good_h})) is True
    assert optimizer._is_evaluation_feasible([1.0, 0.6], (1.0, {"g": [0.0], **good_h})) is False
    assert optimizer._is_evaluation_feasible([1.0, 0.5], (1.0, {"g": [0.0], "h": [-9.0, 0.0]})) is False
