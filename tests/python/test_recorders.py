"""OpenMDAO's case recorders on the model, a component and a solver: each analysis of a run is its own case, named
after the history record it makes, in the order of the records."""

import json
import re

import openmdao
import openmdao.api as om
import pytest

import paths
import tarnwick.base.ego as ego

pytestmark = pytest.mark.skipif(paths.is_stand_in(openmdao), reason="the OpenMDAO stand-in has no recorders")


class Gate(om.ExplicitComponent):
    """Passes f on as objective; its third analysis fails."""

    def setup(self):
        self.add_input("f_raw", 0.0)
        self.add_output("f", 0.0)
        self.declare_partials("f", "f_raw", val=1.0)
        self.calls = 0

    def compute(self, inputs, outputs):
        self.calls += 1
        if self.calls == 3:
            raise om.AnalysisError("the third analysis fails")
        outputs["f"] = inputs["f_raw"]


def recorded_problem(recorder):
    """A coupled pair under NonlinearBlockGS (several solver iterations per analysis), the recorder on the model,
    on the component d1 and on that solver."""
    prob = om.Problem()
    cycle = prob.model.add_subsystem("cycle", om.Group(), promotes=["*"])
    cycle.add_subsystem("d1", om.ExecComp("y1 = a + 0.3 * y2"), promotes=["*"])
    cycle.add_subsystem("d2", om.ExecComp("y2 = b - 0.2 * y1"), promotes=["*"])
    cycle.nonlinear_solver = om.NonlinearBlockGS(iprint=-1, atol=1e-12, rtol=1e-12)
    prob.model.add_subsystem("objective", om.ExecComp("f_raw = (y1 - 1) ** 2 + (y2 - 0.5) ** 2"), promotes=["*"])
    prob.model.add_subsystem("gate", Gate(), promotes=["*"])
    prob.model.add_subsystem("spread", om.ExecComp("h = y1 - y2"), promotes=["*"])
    prob.model.add_design_var("a", lower=-2.0, upper=2.0)
    prob.model.add_design_var("b", lower=-2.0, upper=2.0)
    prob.model.add_objective("f")
    prob.model.add_constraint("h", lower=-3.0)
    prob.model.add_recorder(recorder)
    cycle.d1.add_recorder(recorder)
    cycle.nonlinear_solver.add_recorder(recorder)
    prob.setup()
    prob.set_val("a", 0.5)
    prob.set_val("b", -0.5)
    return prob


def analyses(names):
    """The case prefixes of consecutive cases, each once, in order."""
    prefixes = [name.split("_rank0:")[0] for name in names]
    return [prefix for i, prefix in enumerate(prefixes) if i == 0 or prefix != prefixes[i - 1]]


def test_each_analysis_is_its_own_case_named_after_its_history_record(in_tmp_dir):
    """Two run calls: the second's records go on from the first's, and it verifies its optimum under the same
    prefix as the first; the iteration counts keep the names apart. A failed analysis has its case too."""
    prob = recorded_problem(om.SqliteRecorder("cases.sql"))
    optimizer = ego.ego_optimizer(prob, n_doe=3, ego_n_iters=2, seed=0)
    x_first, _ = optimizer.run()
    first = len(json.loads((in_tmp_dir / "ego_history.json").read_text())["samples"])
    x_second, _ = optimizer.run()
    prob.cleanup()

    records = json.loads((in_tmp_dir / "ego_history.json").read_text())["samples"]
    sources = [record["source"] for record in records]
    assert sources[:first] == ["baseline", "doe", "doe", "doe"] + ["infill"] * (first - 4)
    assert sources[first] == "baseline" and "infill" in sources[first:]
    assert records[2]["status"] == "failed"  # the gate's third analysis: DOE candidate 2/3
    named = [f"sample_{record['sample_id']}_{record['source']}" for record in records]
    expected = named[:first] + ["final_verification"] + named[first:] + ["final_verification"]
    designs = [r["design_vector"] for r in records[:first]] + [list(x_first)] + \
        [r["design_vector"] for r in records[first:]] + [list(x_second)]
    # The solver records its iterations, none where the outputs already solve the model: in an analysis of the
    # design analysed just before (a verification of the last analysis, the second run's baseline).
    iterated = [prefix for i, prefix in enumerate(expected) if i == 0 or designs[i] != designs[i - 1]]
    assert len(iterated) < len(expected)

    reader = om.CaseReader("cases.sql")
    model_cases = reader.list_cases("root", recurse=False, out_stream=None)
    for source, analysed in [("root", expected), ("root.cycle.d1", expected),
                             ("root.cycle.nonlinear_solver", iterated)]:
        names = reader.list_cases(source, recurse=False, out_stream=None)
        assert analyses(names) == analysed, source
        assert len(set(names)) == len(names), source
        assert all(reader.get_case(name).name == name for name in names), source
    # One model case per analysis, in the problem's own count.
    counts = [int(re.fullmatch(r".*_rank0:root\._solve_nonlinear\|(\d+)", name)[1]) for name in model_cases]
    assert counts == list(range(len(expected)))
    # A solver records each of its iterations: several per analysis.
    assert len(reader.list_cases("root.cycle.nonlinear_solver", recurse=False, out_stream=None)) > 2 * len(iterated)

    # Each record's values are its case's.
    by_prefix = {name.split("_rank0:")[0]: reader.get_case(name) for name in model_cases}
    for record, prefix in zip(records, named):
        case = by_prefix[prefix]
        for variable in ("a", "b"):
            assert case.get_val(variable) == pytest.approx(record["design_variables"][variable])
        if record["status"] == "success":
            assert case.get_val("f") == pytest.approx(record["objective"]["f"])
            assert case.get_val("h") == pytest.approx(record["constraints"]["h"])
    # The verifications analyse each run's x_opt.
    for position, x_opt in [(first, x_first), (len(expected) - 1, x_second)]:
        case = reader.get_case(model_cases[position])
        assert [case.get_val("a")[0], case.get_val("b")[0]] == pytest.approx(list(x_opt))
