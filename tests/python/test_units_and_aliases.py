"""Problems as engineers declare them: responses and design variables in
declared units, and constraints under an alias."""

import json
import re

import numpy as np
import openmdao
import openmdao.api as om
import pytest
from numpy.testing import assert_allclose

import paths
import tarnwick.base.ego as ego

from problems import make_problem


def analysis_blocks(printed):
    """(constraint values, feasible verdict) of every analysis in the console text."""
    blocks = []
    for block in printed.split(": analysis ")[1:]:
        values = {name: np.array(text.split(), dtype=float)
                  for name, text in re.findall(r"constraint (\S+) = \[([^\]]*)\]", block)}
        verdict = re.search(r"feasible = (True|False)", block)
        if verdict:
            blocks.append((values, verdict.group(1) == "True"))
    return blocks


# -- declared units ----------------------------------------------------------------------------------------

def units_problem():
    """A model in m. x is declared in cm with a ref (its box is 0..1 m), L in cm (L <= 1.5 m), f in cm**2.
    The optimum lies on L = 1.5 m, at x = 0.75 m and y = 0."""
    prob = om.Problem()
    prob.model.add_subsystem("c", om.ExecComp(["f = (x - 3)**2 + (y - 0.5)**2", "L = 2*x + y"],
                                              x={"val": 0.5, "units": "m"}, y={"val": 0.0, "units": "m"},
                                              f={"units": "m**2"}, L={"units": "m"}), promotes=["*"])
    prob.model.add_design_var("x", lower=0, upper=100, units="cm", ref=200)
    prob.model.add_design_var("y", lower=0, upper=1)
    prob.model.add_objective("f", units="cm**2")
    prob.model.add_constraint("L", upper=150, units="cm")
    prob.setup()  # the optimizer is built right after setup(), units not yet folded into the scalers
    prob.set_val("x", 0.2)
    return prob


@pytest.mark.skipif(paths.is_stand_in(openmdao), reason="the stand-in has no units; runs in the real pass")
def test_declared_units_give_box_bounds_reports_and_verdicts_in_model_units(in_tmp_dir, capsys):
    prob = units_problem()
    opt = ego.ego_optimizer(prob, n_doe=5, ego_n_iters=8)
    assert_allclose(opt.xlimits, [[0.0, 1.0], [0.0, 1.0]], atol=1e-15)
    assert_allclose(opt.x_scaler, [0.5, 1.0])
    assert opt.objective_scaler == pytest.approx(1e4)
    lower, upper = opt._response_bounds(opt.constraints["L"], 1)
    assert (lower[0], upper[0]) == (-np.inf, pytest.approx(1.5))
    assert_allclose(opt._get_active_design_vector(), [0.2, 0.0])  # the value set before construction

    x_opt, f_opt = opt.run()
    printed = capsys.readouterr().out
    assert "EGO:INFO   x [0.2] [0:1]\n" in printed
    assert "EGO:INFO   L(x, y) <= 1.5, value=0.4, bounds=[-inf:1.5] [nonlinear]\n" in printed
    blocks = analysis_blocks(printed)
    assert len(blocks) >= 7 and {verdict for _, verdict in blocks} == {True, False}
    for values, verdict in blocks:  # judged against 1.5 m, within cstr_tol
        assert verdict == (values["L"][0] <= 1.5 * (1 + 1e-3)), (values, verdict)
    assert 0.0 <= x_opt[0] <= 1.0 and 0.0 <= x_opt[1] <= 1.0
    assert prob.get_val("L")[0] <= 1.5 * (1 + 1e-3)
    assert_allclose(x_opt, [0.75, 0.0], atol=0.01)
    assert f_opt == pytest.approx(2.25 ** 2 + 0.25, rel=0.01)


# -- aliases -----------------------------------------------------------------------------------------------

def alias_problem():
    """g (nonlinear) under the alias g_hi, h (linear) under h_lin, k without one."""

    def compute(v):
        x = v["x"]
        return {"f": (x[0] - 1.0) ** 2 + (x[1] - 1.0) ** 2, "g": x[0] * x[1], "h": x[0] + 2.0 * x[1],
                "k": x[0] - x[1]}

    return make_problem(
        inputs={"x": [0.2, 0.1]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0, "k": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=0.0, upper=1.0))],
        constraints=[("g", dict(upper=0.5, alias="g_hi")), ("h", dict(upper=2.0, linear=True, alias="h_lin")),
                     ("k", dict(lower=-0.5))])


def test_aliased_constraints_are_read_through_their_output_and_labelled_by_alias(in_tmp_dir, capsys):
    opt = ego.ego_optimizer(alias_problem(), n_doe=5, ego_n_iters=6)
    assert list(opt.constraints) == ["g_hi", "h_lin", "k"]
    assert [t["name"] for t in opt.nonlinear_terms] == ["g_hi", "k"]
    x_opt, _ = opt.run()
    printed = capsys.readouterr().out

    assert_allclose(opt.linear_matrix, [[1.0, 2.0]], atol=1e-6)
    assert_allclose(opt.linear_offset, [0.0], atol=1e-6)
    assert "EGO:INFO   constraint g_hi = [0.02]\n" in printed
    assert "EGO:INFO   constraint h_lin = [0.4]\n" in printed
    assert "EGO:INFO   g_hi(x[0], x[1]) <= 0.5, value=0.02, bounds=[-inf:0.5] [nonlinear]\n" in printed
    assert re.search(r"EGO:INFO   h_lin: .* <= 2, value=0.4, bounds=\[-inf:2\] \[linear\]\n", printed)
    with open("ego_history.json") as file:
        records = json.load(file)["samples"]
    assert all(list(r["constraints"]) == ["g_hi", "h_lin", "k"] for r in records if r["status"] == "success")
    for record in records:  # each alias holds its own output's values
        if record["status"] == "success":
            x = record["design_vector"]
            assert_allclose(record["constraints"]["g_hi"], [x[0] * x[1]], rtol=1e-12)
            assert_allclose(record["constraints"]["h_lin"], [x[0] + 2.0 * x[1]], rtol=1e-12)
    assert x_opt[0] * x_opt[1] <= 0.5 * (1 + 1e-3) and x_opt[0] + 2.0 * x_opt[1] <= 2.0 * (1 + 1e-3)


def test_two_aliases_on_one_output_are_refused_as_openmdao_refuses_them(in_tmp_dir):
    # OpenMDAO lets two responses share an output only on disjoint indices,
    # and says so in its final set-up, which the optimizer makes.
    prob = make_problem(inputs={"x": [0.5]}, outputs={"f": 0.0, "g": 0.0},
                        compute=lambda v: {"f": v["x"][0] ** 2, "g": v["x"][0]},
                        design_vars=[("x", dict(lower=0.0, upper=1.0))],
                        constraints=[("g", dict(upper=0.5, alias="g_hi")), ("g", dict(lower=0.01, alias="g_lo"))])
    with pytest.raises(RuntimeError, match=re.escape(
            "<model> <class Group>: Indices for aliases ['g_hi', 'g_lo'] are overlapping constraint/objective "
            "'analysis.g'.")):
        ego.ego_optimizer(prob)


def test_an_aliased_objective_is_read_through_its_output_and_labelled_by_alias(in_tmp_dir, capsys):
    prob = om.Problem()
    prob.model.add_subsystem("c", om.ExecComp("f = (x - 0.3)**2 + 1.0"), promotes=["*"])
    prob.model.add_design_var("x", lower=0.0, upper=1.0)
    prob.model.add_objective("f", alias="cost")
    prob.setup()
    opt = ego.ego_optimizer(prob, n_doe=4, ego_n_iters=3)
    assert opt.objective_name == "cost"
    x_opt, f_opt = opt.run()
    assert f_opt == pytest.approx((x_opt[0] - 0.3) ** 2 + 1.0, rel=1e-12)
    assert "Objective cost = " in capsys.readouterr().out
    with open("ego_history.json") as file:
        records = json.load(file)["samples"]
    for record in records:
        assert record["objective"]["cost"] == pytest.approx((record["design_vector"][0] - 0.3) ** 2 + 1.0, rel=1e-12)
