"""The history file: its bytes, the loader at construction, the restart validator and unreadable files."""

import json
import math
import os

import numpy as np
import pytest

import tarnwick.base.ego as ego

from problems import make_problem

Optimizer = ego.ego_optimizer
HISTORY = "ego_history.json"


def ledger_problem(constraints=True):
    """A scalar x, a two-entry y whose second entry is fixed at 0.5, objective f, constraints g (1) and h (2)."""
    outputs = {"f": 0.0, "g": 0.0, "h": [0.0, 0.0]} if constraints else {"f": 0.0}
    return make_problem(
        inputs={"x": 1.0, "y": [0.0, 0.5]}, outputs=outputs, compute=lambda v: {},
        design_vars=[("x", dict(lower=-5.0, upper=5.0)), ("y", dict(lower=[-5.0, 0.5], upper=[5.0, 0.5]))],
        constraints=[("g", dict(upper=1.0)), ("h", dict(lower=0.0))] if constraints else [])


def python_text(value):
    return json.dumps(value, indent=2, sort_keys=True).encode()


# Records of an earlier run, with what Python's json module must write back unchanged.
EARLIER = [
    {"source": "doe", "status": "success", "note": "\u00e9 \u2603 \U0001f600 \"q\" \\ \n\t\x01 \ud800",
     "numbers": [0.1, 1e-7, 1e-5, 0.0001, 1e16, 1.5e16, 1e22, 5e-324, 1.7976931348623157e308, -0.0, 2.0, 1e300,
                 123456789012345678, -9223372036854775808, 18446744073709551615, True, False, None,
                 math.nan, math.inf, -math.inf],
     "nested": {"b": [], "a": {"z": {}, "y": [[]], "\u00e9": 1}}},
    7,
    "text",
]


def test_file_bytes_are_pythons_json(in_tmp_dir):
    text = json.dumps({"samples": EARLIER, "n_doe": 99}).replace("\\u2603", "\u2603")  # raw UTF-8 and escapes
    (in_tmp_dir / HISTORY).write_text(text, encoding="utf-8")
    optimizer = Optimizer(ledger_problem(), n_doe=4)
    assert len(optimizer.history_records) == 3
    optimizer._record_evaluation([1.25, -0.75], (4.5, {"g": [0.1], "h": [1.0, 2.0]}), "doe")
    optimizer._record_failed_design([2.0, 0.25], "infill")

    success = {"sample_id": 3, "source": "doe", "status": "success", "design_vector": [1.25, -0.75],
               "design_variables": {"x": 1.25, "y": [-0.75, 0.5]}, "objective": {"f": 4.5},
               "constraints": {"g": 0.1, "h": [1.0, 2.0]}, "feasible": True}
    failed = {"sample_id": 4, "source": "infill", "status": "failed", "design_vector": [2.0, 0.25],
              "design_variables": {"x": 2.0, "y": [0.25, 0.5]}}
    written = (in_tmp_dir / HISTORY).read_bytes()
    assert written == python_text({"n_doe": 4, "active_design_dimension": 2, "samples": EARLIER + [success, failed]})
    with open(in_tmp_dir / HISTORY, encoding="utf-8") as f:
        assert written == python_text(json.load(f))
    assert optimizer.history_records[3:] == [success, failed]
    assert not [name for name in os.listdir(in_tmp_dir) if name != HISTORY], "no temporary file is left"


def test_first_records_of_a_new_run(in_tmp_dir):
    optimizer = Optimizer(ledger_problem(constraints=False), n_doe=3)
    optimizer._append_history_record(x=[0.0, 1.0], evaluation=(2.0, {}), sample_source="baseline", feasible=1)
    optimizer._append_history_record([3.0, 4.0], None, "doe", None)
    records = json.loads((in_tmp_dir / HISTORY).read_text())
    assert records["n_doe"] == 3 and records["active_design_dimension"] == 2
    assert [(r["sample_id"], r["status"], r.get("feasible")) for r in records["samples"]] == \
        [(0, "success", True), (1, "failed", None)]
    assert records["samples"][0]["constraints"] == {}


@pytest.mark.parametrize("content", [
    None,  # no file
    "dir",  # a directory at the path
    b"",
    b'{"samples": [{"sample_id": 0',  # cut off by a crash
    b'{"samples": ["\xff"]}',  # not UTF-8
    b"not json",
    b'[{"sample_id": 0}]',
    b'{"n_doe": 2}',
    b'{"samples": null}',
    b'{"samples": {"0": {}}}',
    b'{"samples": "abc"}',
])
def test_loader_gives_an_empty_ledger(in_tmp_dir, capsys, content):
    if content == "dir":
        (in_tmp_dir / HISTORY).mkdir()
    elif content is not None:
        (in_tmp_dir / HISTORY).write_bytes(content)
    optimizer = Optimizer(ledger_problem())
    capsys.readouterr()
    assert optimizer.history_records == []
    assert optimizer._read_history_records() == []
    assert capsys.readouterr().out == "", "silent"


def test_loader_returns_the_samples_as_parsed(in_tmp_dir):
    samples = [{"sample_id": 5, "source": "x"}, 1, None, [2, 3], "s", True, 1.5]
    (in_tmp_dir / HISTORY).write_text(json.dumps({"n_doe": 1, "active_design_dimension": 9, "samples": samples}))
    optimizer = Optimizer(ledger_problem())
    assert optimizer.history_records == samples
    assert optimizer._read_history_records() == samples
    optimizer._record_failed_design([0.0, 0.0])
    assert optimizer.history_records[-1]["sample_id"] == len(samples), "loaded records are not renumbered"


@pytest.mark.parametrize("content, reason", [
    (b"not json", "it is not valid JSON: Expecting value: line 1 column 1 (char 0)"),
    (b'{"samples": 3}', 'it has no "samples" list'),
    (b"\xff\xfe", "it is not valid JSON: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"),
])
def test_unreadable_file_is_kept_under_another_name(in_tmp_dir, capsys, content, reason):
    path = in_tmp_dir / HISTORY
    path.write_bytes(content)
    (in_tmp_dir / (HISTORY + ".unreadable")).write_text("an earlier one")
    optimizer = Optimizer(ledger_problem())
    capsys.readouterr()
    assert path.read_bytes() == content, "construction writes nothing"
    optimizer._record_failed_design([0.0, 0.0])
    optimizer._record_failed_design([1.0, 0.0])
    kept = str(path) + ".unreadable.1"
    assert capsys.readouterr().out == \
        f"EGO:INFO The history file {path} could not be taken over ({reason}) and was kept as {kept}.\n"
    with open(kept, "rb") as f:
        assert f.read() == content
    assert (in_tmp_dir / (HISTORY + ".unreadable")).read_text() == "an earlier one"
    assert [r["sample_id"] for r in json.loads(path.read_text())["samples"]] == [0, 1]


def saved_doe_file(directory, samples, **top):
    payload = {"n_doe": 2, "active_design_dimension": 2, **top}
    if samples is not None:
        payload["samples"] = samples
    (directory / HISTORY).write_text(json.dumps(payload))


def doe(x0, objective=None, constraints=None, **extra):
    record = {"source": "doe", "status": "success", "design_vector": [x0, 0.0],
              "design_variables": {"x": x0, "y": [0.0, 0.5]},
              "objective": {"f": 1.0} if objective is None else objective,
              "constraints": {"g": 0.5, "h": [0.0, 1.0]} if constraints is None else constraints}
    record.update(extra)
    return record


COUNT = "Saved DOE history does not contain exactly n_doe successful DOE samples."
MISSING = "Saved DOE history is missing design, objective, or constraint values."


@pytest.mark.parametrize("write, message", [
    (lambda d: None, "No DOE history JSON was found."),
    (lambda d: (d / HISTORY).mkdir(), "No DOE history JSON was found."),
    (lambda d: (d / HISTORY).write_text(""), "DOE history JSON could not be read: "),
    (lambda d: (d / HISTORY).write_text('{"n_doe": 2,'), "DOE history JSON could not be read: "),
    (lambda d: (d / HISTORY).write_bytes(b'{"n_doe": "\xff"}'), "DOE history JSON could not be read: "),
    (lambda d: (d / HISTORY).write_text("[1, 2]"), "DOE history JSON is not a dictionary."),
    (lambda d: (d / HISTORY).write_text('{"samples": []}'), "Saved DOE count does not match the current n_doe."),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0)], n_doe=3), "Saved DOE count does not match the current n_doe."),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0)], n_doe=None),
     "Saved DOE count does not match the current n_doe."),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0)], active_design_dimension=3),
     "Saved DOE design dimension does not match the current problem."),
    (lambda d: saved_doe_file(d, None), COUNT),
    (lambda d: saved_doe_file(d, {"0": doe(0.0)}), "DOE history JSON does not contain a sample list."),
    (lambda d: saved_doe_file(d, [doe(0.0)]), COUNT),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0), doe(2.0)]), COUNT),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0, status="failed")]), COUNT),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0, design_vector=[1.0])]), MISSING),
    (lambda d: saved_doe_file(d, [doe(0.0), {k: v for k, v in doe(1.0).items() if k != "constraints"}]), MISSING),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0, objective={"other": 1.0})]), MISSING),
    (lambda d: saved_doe_file(d, [doe(0.0), doe(1.0, objective=[1.0])]), MISSING),
])
def test_restart_validator_refusals(in_tmp_dir, write, message):
    write(in_tmp_dir)
    optimizer = Optimizer(ledger_problem(), n_doe=2)
    records, text = optimizer._load_saved_doe_history()
    assert records is None
    if message.endswith(": "):
        assert text.startswith(message) and len(text) > len(message)
    else:
        assert text == message


@pytest.mark.parametrize("top", [dict(), dict(n_doe="2", active_design_dimension=2.7), dict(n_doe=2.0)])
def test_restart_validator_accepts_exactly_n_doe_saved_samples(in_tmp_dir, top):
    wanted = [doe(0.25, feasible=False, sample_id=9), doe(0.75)]
    samples = [doe(0.5, status="failed"), {"source": "baseline", "status": "success"}, wanted[0], 4, None,
               {"source": "infill", "status": "success"}, {"status": "success"}, wanted[1]]
    saved_doe_file(in_tmp_dir, samples, **top)
    optimizer = Optimizer(ledger_problem(), n_doe=2)
    records, text = optimizer._load_saved_doe_history()
    assert records == wanted
    assert text == f"Loaded 2 saved DOE samples from {optimizer.history_file}."


def test_restart_validator_with_no_constraints(in_tmp_dir):
    saved_doe_file(in_tmp_dir, [doe(0.0, constraints={}), doe(1.0, constraints={})])
    records, _ = Optimizer(ledger_problem(constraints=False), n_doe=2)._load_saved_doe_history()
    assert [r["design_vector"] for r in records] == [[0.0, 0.0], [1.0, 0.0]]


def test_nested_saved_constraint_values_are_replayed_flattened(in_tmp_dir, capsys):
    # A history file written by hand: g and h as nested lists, as a saved 2-D value reads.
    saved = [doe(0.25, constraints={"g": [[0.5]], "h": [[0.0], [1.0]]}),
             doe(0.75, constraints={"g": [0.25], "h": [[2.0, 3.0]]})]
    saved_doe_file(in_tmp_dir, saved)
    optimizer = Optimizer(ledger_problem(), n_doe=2)
    optimizer._build_initial_doe()
    assert capsys.readouterr().out.splitlines()[-1] == \
        "EGO:INFO Reused saved DOE samples without regenerating or re-evaluating the initial LHS."
    assert_array = np.testing.assert_array_equal
    assert_array(optimizer.doe_x, [[0.25, 0.0], [0.75, 0.0]])
    assert_array(np.array(optimizer.constraint_data), [[0.5, 0.0, 1.0], [0.25, 2.0, 3.0]])
    assert optimizer.feasible_data == [True, True] and optimizer.evaluation_count == 0


def test_a_run_keeps_earlier_records_under_its_own_counts(in_tmp_dir):
    saved_doe_file(in_tmp_dir, [doe(0.0), doe(1.0)], n_doe=7, active_design_dimension=5)
    optimizer = Optimizer(ledger_problem(), n_doe=2)
    optimizer._record_evaluation([0.5, 0.5], (1.0, {"g": [0.5], "h": [0.0, 1.0]}), "baseline")
    written = json.loads((in_tmp_dir / HISTORY).read_text())
    assert (written["n_doe"], written["active_design_dimension"]) == (2, 2)
    assert written["samples"][:2] == [doe(0.0), doe(1.0)]
    assert written["samples"][2]["sample_id"] == 2
    # The saved DOE is judged on the file as it was before this run's first record: two designs of a DOE of 7.
    assert optimizer._load_saved_doe_history() == (None, "Saved DOE count does not match the current n_doe.")


def fixed_entry_problem(fixed, order=("x", "y"), w=None):
    """f = |x - 0.3|^2 + (y - 0.6)^2 over x in [0, 1]^3 and y in [0, 1]; entry `fixed` of x held at 0.5; the
    design variables declared in `order`; with w, a design variable w fixed at that value (the model ignores it)."""
    lower, upper = [0.0] * 3, [1.0] * 3
    lower[fixed] = upper[fixed] = 0.5
    options = {"x": dict(lower=lower, upper=upper), "y": dict(lower=0.0, upper=1.0)}
    inputs = {"x": [0.5] * 3, "y": 0.5}
    if w is not None:
        options["w"], inputs["w"] = dict(lower=w, upper=w), w
        order = (*order, "w")
    return make_problem(
        inputs=inputs, outputs={"f": 0.0},
        compute=lambda v: {"f": np.sum((v["x"] - 0.3) ** 2) + (v["y"][0] - 0.6) ** 2},
        design_vars=[(name, options[name]) for name in order])


LAYOUT = "Saved DOE designs do not match the current fixed entries or order of the design variables."


@pytest.mark.parametrize("first, second, reused", [
    (dict(fixed=2), dict(fixed=2), True),
    (dict(fixed=2), dict(fixed=0), False),  # same active dimension and box, another entry fixed
    (dict(fixed=2), dict(fixed=2, order=("y", "x")), False),
    (dict(fixed=2, w=0.5), dict(fixed=2, w=0.5), True),
    (dict(fixed=2, w=0.5), dict(fixed=2, w=0.7), False),  # a wholly fixed variable has another value
])
def test_a_restart_reuses_only_the_designs_of_its_own_layout(in_tmp_dir, capsys, first, second, reused):
    Optimizer(fixed_entry_problem(**first), n_doe=4, ego_n_iters=0).run()
    first_run = json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    capsys.readouterr()

    problem = fixed_entry_problem(**second)
    optimizer = Optimizer(problem, n_doe=4, ego_n_iters=0)
    optimizer.run()
    printed = capsys.readouterr().out
    samples = json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    assert samples[:len(first_run)] == first_run, "earlier records are kept"
    doe_records = [r for r in samples if r["source"] == "doe"]
    assert ("Reused saved DOE samples without regenerating" in printed) == reused
    assert (f"EGO:INFO {LAYOUT}\n" in printed) == (not reused)
    assert len(doe_records) == (4 if reused else 8)
    # Every design the surrogates learnt from is the one whose objective they were given.
    for x, objective in zip(optimizer.x_data, optimizer.objective_data):
        optimizer._set_design_variables(x)
        x_full, y = problem.get_val("x"), problem.get_val("y")[0]
        assert objective == pytest.approx(np.sum((x_full - 0.3) ** 2) + (y - 0.6) ** 2, abs=1e-12)


def test_a_second_run_of_one_optimizer_reuses_the_doe_of_its_first(in_tmp_dir, capsys):
    """Each run judges the file as it is when it starts: the second finds the DOE that the first analysed."""
    optimizer = Optimizer(fixed_entry_problem(fixed=2), n_doe=4, ego_n_iters=0)
    optimizer.run()
    first_count, first_run = optimizer.evaluation_count, json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    assert first_count == 1 + 4 + 1
    capsys.readouterr()
    optimizer.run()
    assert optimizer.evaluation_count - first_count == 2  # the baseline and the verification
    assert "Reused saved DOE samples without regenerating" in capsys.readouterr().out
    samples = json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    assert samples[:len(first_run)] == first_run and [r["source"] for r in samples[len(first_run):]] == ["baseline"]


def test_nan_survives_the_ledger(in_tmp_dir):
    (in_tmp_dir / HISTORY).write_text('{"samples": [NaN, {"a": -Infinity}]}')
    optimizer = Optimizer(ledger_problem())
    first, second = optimizer.history_records
    assert math.isnan(first) and second == {"a": -math.inf}
    assert math.isnan(Optimizer._serialize_history_value(np.nan))


@pytest.mark.parametrize("g_upper, feasible", [(1.0, True), (0.5, False)])
def test_a_baseline_whose_linear_derivatives_fail_is_recorded_first(in_tmp_dir, capsys, g_upper, feasible):
    """The analysis completed: it is kept, its linear rows judged by their analysed values (g = 0.75 at the
    baseline), and the error is raised as it was. A later run in the folder reads the file as any other."""
    def problem():
        return make_problem(
            inputs={"x": [0.25, 0.5]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0},
            compute=lambda v: {"f": v["x"] @ v["x"], "g": v["x"].sum(), "h": v["x"][0] - v["x"][1]},
            design_vars=[("x", dict(lower=0.0, upper=1.0))],
            constraints=[("g", dict(upper=g_upper, linear=True)), ("h", dict(upper=0.0))])

    prob = problem()

    def no_totals(*args, **options):
        raise ValueError("partials unavailable")

    prob.compute_totals = no_totals
    with pytest.raises(RuntimeError, match=r"^Unable to initialize linear constraints: partials unavailable$"):
        Optimizer(prob, n_doe=2).run()
    assert f"EGO:INFO   feasible = {feasible}\n" in capsys.readouterr().out
    records = json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    assert [(r["sample_id"], r["source"], r["status"], r["feasible"]) for r in records] == \
        [(0, "baseline", "success", feasible)]
    assert records[0]["constraints"] == {"g": 0.75, "h": -0.25}

    optimizer = Optimizer(problem(), n_doe=2, ego_n_iters=0)
    assert optimizer.history_records == records
    optimizer.run()
    written = json.loads((in_tmp_dir / HISTORY).read_text())["samples"]
    assert written[0] == records[0]
    assert [r["source"] for r in written[1:]] == ["baseline", "doe", "doe"]
