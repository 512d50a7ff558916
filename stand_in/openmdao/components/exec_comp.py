"""ExecComp: a component from equations in text (stand-in).

    om.ExecComp("f = x[0]**2 + sum(x)", x=np.zeros(2))
    om.ExecComp(["g = x - y", "h = x * y"], x={"val": 1.0}, y=2.0)

Keyword arguments give a variable's value, or a dict with val / shape. Names
on the left of '=' are outputs, every other name is an input; numpy's
functions are known by their plain names. Partials are taken by differences.
"""

import re

import numpy as np

from openmdao.core.explicitcomponent import ExplicitComponent

_FUNCTIONS = {name: getattr(np, name) for name in (
    "abs", "arccos", "arcsin", "arctan", "arctan2", "cos", "cosh", "dot", "exp", "log", "log10", "maximum",
    "minimum", "ones", "power", "prod", "sin", "sinh", "sqrt", "sum", "tan", "tanh", "zeros")}
_FUNCTIONS.update(pi=np.pi, e=np.e)
_OPTIONS = ("has_diag_partials", "units", "shape", "shape_by_conn", "do_coloring")
_NAME = re.compile(r"(?<![.\w])([A-Za-z_]\w*)")


class ExecComp(ExplicitComponent):
    def __init__(self, exprs=(), **kwargs):
        super().__init__()
        self._exprs = [exprs] if isinstance(exprs, str) else list(exprs)
        self._options = {key: kwargs.pop(key) for key in _OPTIONS if key in kwargs}
        if self._options.get("units") is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        self._var_kwargs = kwargs
        self._parsed = []
        for expr in self._exprs:
            lhs, sep, rhs = expr.partition("=")
            if not sep:
                raise RuntimeError(f"{self.msginfo}: No output variable found in expression '{expr}'.")
            self._parsed.append((lhs.strip(), rhs.strip(), compile(rhs.strip(), expr, "eval")))

    def _variable(self, name):
        spec = self._var_kwargs.get(name, {})
        spec = spec if isinstance(spec, dict) else {"val": spec}
        if spec.get("units") is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        return dict(val=spec.get("val", 1.0), shape=spec.get("shape", self._options.get("shape")))

    def setup(self):
        outputs = [lhs for lhs, _, _ in self._parsed]
        inputs = []
        for _, rhs, _ in self._parsed:
            for name in _NAME.findall(rhs):
                if name not in _FUNCTIONS and name not in outputs and name not in inputs:
                    inputs.append(name)
        for name in inputs:
            self.add_input(name, **self._variable(name))
        for name in outputs:
            self.add_output(name, **self._variable(name))
        self.declare_partials("*", "*", method="cs")

    def compute(self, inputs, outputs):
        namespace = dict(_FUNCTIONS)
        namespace.update((name, inputs[name]) for name in inputs)
        for lhs, _, code in self._parsed:
            outputs[lhs] = eval(code, namespace)  # noqa: S307 - the user's own equations
