"""ExplicitComponent: a component whose compute(inputs, outputs) maps inputs to
outputs (stand-in).

    class Paraboloid(om.ExplicitComponent):
        def setup(self):
            self.add_input("x", val=[0.5, 0.25])
            self.add_output("f", val=0.0)
            self.declare_partials("*", "*", method="fd")

        def compute(self, inputs, outputs):
            outputs["f"] = inputs["x"] @ inputs["x"]

Partials are exact (compute_partials) unless declared with method "fd" (forward
differences, step 1e-6) or "cs" (taken here as central differences); pairs
never declared have zero partials.
"""

import fnmatch

import numpy as np

from openmdao.core.system import System
from openmdao.core.vector import Jacobian, Vector

FD_STEP = 1.0e-6


def _names(patterns):
    return [patterns] if isinstance(patterns, str) else list(patterns)


def _initial_value(val, shape):
    value = np.array(val, dtype=float)
    if shape is not None:
        shape = (shape,) if np.ndim(shape) == 0 else tuple(shape)
        value = np.broadcast_to(value, shape).copy() if value.size == 1 else value.reshape(shape)
    return np.atleast_1d(value).copy()


def _refuse_distributed(distributed):
    if distributed:
        raise NotImplementedError("the OpenMDAO stand-in has no distributed variables")


class ExplicitComponent(System):
    def __init__(self, **kwargs):
        super().__init__()
        if kwargs:
            raise NotImplementedError("the OpenMDAO stand-in's components take no options")
        self._var_inputs = {}  # local name -> initial value
        self._var_outputs = {}
        self._partials = []  # (of patterns, wrt patterns, method)

    def add_input(self, name, val=1.0, shape=None, units=None, desc="", tags=None, shape_by_conn=False,
                  copy_shape=None, compute_shape=None, distributed=None):
        if units is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        _refuse_distributed(distributed)
        self._var_inputs[name] = _initial_value(val, shape)

    def add_output(self, name, val=1.0, shape=None, units=None, res_units=None, desc="", lower=None,
                   upper=None, ref=1.0, ref0=0.0, res_ref=None, tags=None, shape_by_conn=False,
                   copy_shape=None, compute_shape=None, distributed=None):
        if units is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        _refuse_distributed(distributed)
        self._var_outputs[name] = _initial_value(val, shape)

    def declare_partials(self, of, wrt, dependent=True, rows=None, cols=None, val=None, method="exact",
                         step=None, form=None, step_calc=None, minimum_step=None):
        if rows is not None or cols is not None or val is not None:
            raise NotImplementedError("the OpenMDAO stand-in takes dense partials from compute_partials")
        if method not in ("exact", "fd", "cs"):
            raise ValueError(f"{self.msginfo}: Method '{method}' is not supported, method must be one of "
                             "['exact', 'fd', 'cs']")
        if dependent:
            self._partials.append((_names(of), _names(wrt), method))

    def compute(self, inputs, outputs):
        """Computes the outputs from the inputs; overridden by users."""

    def compute_partials(self, inputs, partials):
        """Fills partials[of, wrt] for the pairs declared exact; overridden by users."""

    # -- used by Problem ------------------------------------------------------------------------------------
    def _run(self, inputs, outputs):
        """Runs compute on the given arrays; errors come out wrapped as OpenMDAO wraps them."""
        with self._call_user_function("compute"):
            self.compute(Vector(inputs, read_only=True), Vector(outputs))

    def _method_of(self, of, wrt):
        """The declared method of one (output, input) pair, or None when never declared."""
        method = None
        for of_patterns, wrt_patterns, declared in self._partials:
            if any(fnmatch.fnmatchcase(of, p) for p in of_patterns) and \
                    any(fnmatch.fnmatchcase(wrt, p) for p in wrt_patterns):
                method = declared
        return method

    def _jacobian(self, inputs, outputs):
        """{(of, wrt): block} of every declared pair at the given inputs."""
        pairs = {(o, i): self._method_of(o, i) for o in self._var_outputs for i in self._var_inputs}
        blocks = {}
        if any(method == "exact" for method in pairs.values()):
            sizes = {name: value.size for name, value in list(inputs.items()) + list(outputs.items())}
            jac = Jacobian(sizes)
            with self._call_user_function("compute_partials"):
                self.compute_partials(Vector(inputs, read_only=True), jac)
            for pair, method in pairs.items():
                if method == "exact" and pair in jac:
                    blocks[pair] = jac[pair]
        for wrt in self._var_inputs:
            methods = {pairs[(o, wrt)] for o in self._var_outputs} - {None, "exact"}
            if methods:
                central = methods == {"cs"}
                for (o, i), block in self._differences(inputs, outputs, wrt, central).items():
                    if pairs[(o, i)] in ("fd", "cs"):
                        blocks[(o, i)] = block
        return blocks

    def _differences(self, inputs, outputs, wrt, central):
        def run(shifted):
            trial_outputs = {name: value.copy() for name, value in outputs.items()}
            self._run(shifted, trial_outputs)
            return {name: value.ravel() for name, value in trial_outputs.items()}

        size = inputs[wrt].size
        blocks = {(o, wrt): np.zeros((value.size, size)) for o, value in outputs.items()}
        base = None if central else run(inputs)
        for j in range(size):
            shifted = {name: value.copy() for name, value in inputs.items()}
            shifted[wrt].reshape(-1)[j] += FD_STEP
            ahead = run(shifted)
            if central:
                shifted[wrt].reshape(-1)[j] -= 2.0 * FD_STEP
                behind = run(shifted)
            for o in outputs:
                if central:
                    blocks[(o, wrt)][:, j] = (ahead[o] - behind[o]) / (2.0 * FD_STEP)
                else:
                    blocks[(o, wrt)][:, j] = (ahead[o] - base[o]) / FD_STEP
        return blocks
