"""A Problem-like class over one Python callable (stand-in).

    model = FunctionModel(inputs={"x": [1.0, 2.0]}, outputs={"f": 0.0, "g": 0.0},
                          compute=lambda v: {"f": v["x"] @ v["x"], "g": v["x"].sum()})
    model.add_design_var("x", lower=-5.0, upper=5.0)
    model.add_objective("f")
    model.add_constraint("g", upper=1.0, linear=True)
    prob = Problem(model)
    prob.setup()

`compute` receives a dict of the current float64 values (inputs and outputs) and returns a dict of new output
values; it may raise AnalysisError. Bounds are stored the way OpenMDAO stores them: driver-scaled.
"""

import numpy as np

from openmdao.core.analysis_error import AnalysisError

_SENTINEL = 1.0e30


def _resolve_scaling(ref, ref0, scaler, adder):
    """OpenMDAO's rule: ref/ref0 become scaler = 1/(ref - ref0), adder = -ref0."""
    if ref is not None or ref0 is not None:
        if scaler is not None or adder is not None:
            raise ValueError("Inputs ref/ref0 are mutually exclusive with scaler/adder")
        ref = 1.0 if ref is None else ref
        ref0 = 0.0 if ref0 is None else ref0
        ref_arr = np.asarray(ref, dtype=float)
        ref0_arr = np.asarray(ref0, dtype=float)
        adder = -ref0_arr
        scaler = 1.0 / (ref_arr - ref0_arr)
    # A scaler of 1.0 or an adder of 0.0 is stored as None.
    if scaler is not None and np.all(np.asarray(scaler, dtype=float) == 1.0):
        scaler = None
    if adder is not None and np.all(np.asarray(adder, dtype=float) == 0.0):
        adder = None
    if scaler is not None and np.ndim(scaler) == 0:
        scaler = float(scaler)
    if adder is not None and np.ndim(adder) == 0:
        adder = float(adder)
    return scaler, adder


def _scale_bound(value, scaler, adder, keep_explicit_sentinel, default):
    """Store a bound driver-scaled; an absent bound is the unscaled sentinel."""
    if value is None:
        return default
    arr = np.asarray(value, dtype=float)
    scaled = arr.copy()
    if adder is not None:
        scaled = scaled + adder
    if scaler is not None:
        scaled = scaled * scaler
    if keep_explicit_sentinel:
        scaled = np.where(np.abs(arr) >= _SENTINEL, arr, scaled)
    if np.ndim(scaled) == 0:
        return float(scaled)
    return np.asarray(scaled, dtype=float).ravel()


def _meta(name, size, scaler, adder, ref, ref0, indices):
    return {
        "name": name, "source": name, "size": size, "indices": indices,
        "flat_indices": indices is not None, "global_size": size, "distributed": False,
        "scaler": scaler, "adder": adder, "ref": ref, "ref0": ref0,
        "total_scaler": scaler, "total_adder": adder, "units": None,
        "cache_linear_solution": False, "parallel_deriv_color": None, "orig": (name, None),
    }


class FunctionModel:
    """Stand-in for an OpenMDAO Group: named inputs and outputs and one compute callable."""

    def __init__(self, inputs, outputs, compute, name="model"):
        self._initial = {}
        for key, value in list(inputs.items()) + list(outputs.items()):
            self._initial[key] = np.atleast_1d(np.array(value, dtype=float))
        self._inputs = list(inputs)
        self._outputs = list(outputs)
        self._compute = compute
        self.name = name
        self._design_vars = {}
        self._objectives = {}
        self._constraints = {}

    # -- declarations -------------------------------------------------------------------------------------------
    def add_design_var(self, name, lower=None, upper=None, ref=None, ref0=None, indices=None,
                       adder=None, scaler=None, units=None):
        if name not in self._inputs:
            raise KeyError(name)
        size = self._initial[name].size if indices is None else len(indices)
        scaler, adder = _resolve_scaling(ref, ref0, scaler, adder)
        meta = _meta(name, size, scaler, adder, ref, ref0, indices)
        # Design variables: an explicit bound is always scaled.
        meta["lower"] = _scale_bound(lower, scaler, adder, False, -_SENTINEL)
        meta["upper"] = _scale_bound(upper, scaler, adder, False, _SENTINEL)
        keys = ["name", "source", "size", "indices", "flat_indices", "global_size", "distributed", "lower",
                "upper", "scaler", "adder", "ref", "ref0", "total_scaler", "total_adder", "units",
                "cache_linear_solution", "parallel_deriv_color", "orig"]
        self._design_vars[name] = {key: meta[key] for key in keys}

    def add_objective(self, name, ref=None, ref0=None, index=None, adder=None, scaler=None):
        if name not in self._outputs:
            raise KeyError(name)
        scaler, adder = _resolve_scaling(ref, ref0, scaler, adder)
        self._objectives[name] = _meta(name, self._initial[name].size, scaler, adder, ref, ref0, None)

    def add_constraint(self, name, lower=None, upper=None, equals=None, ref=None, ref0=None, adder=None,
                       scaler=None, indices=None, linear=False, alias=None):
        if name not in self._outputs:
            raise KeyError(name)
        scaler, adder = _resolve_scaling(ref, ref0, scaler, adder)
        meta = _meta(name, self._initial[name].size, scaler, adder, ref, ref0, indices)
        # Constraints: an explicit +-1e30 stays unscaled.
        meta["lower"] = _scale_bound(lower, scaler, adder, True, -_SENTINEL)
        meta["upper"] = _scale_bound(upper, scaler, adder, True, _SENTINEL)
        meta["equals"] = None if equals is None else _scale_bound(equals, scaler, adder, False, None)
        meta["linear"] = bool(linear)
        meta["alias"] = alias
        meta["parent"] = self.name
        meta["type"] = "con"
        self._constraints[name] = meta

    # -- the metadata maps, in declaration order ----------------------------------------------------------------
    def get_design_vars(self, use_prom_ivc=True):
        return dict(self._design_vars)

    def get_objectives(self, use_prom_ivc=True):
        return dict(self._objectives)

    def get_constraints(self, use_prom_ivc=True):
        return dict(self._constraints)


class Problem:
    """Stand-in for openmdao.api.Problem over a FunctionModel."""

    def __init__(self, model=None, comm=None):
        self.model = model
        self.comm = comm
        self._values = None
        self.run_count = 0

    def setup(self, **kwargs):
        self._values = {key: value.copy() for key, value in self.model._initial.items()}
        return self

    def final_setup(self):
        pass

    def _require_setup(self):
        if self._values is None:
            raise RuntimeError("Problem: setup() must be called before this operation.")

    def get_val(self, name, units=None, indices=None, get_remote=False):
        self._require_setup()
        return np.atleast_1d(np.array(self._values[name], dtype=float))

    def __getitem__(self, name):
        return self.get_val(name)

    def set_val(self, name, val, units=None, indices=None):
        self._require_setup()
        target = self._values[name]
        target[...] = np.asarray(val, dtype=float).reshape(target.shape) if np.size(val) == target.size \
            else np.broadcast_to(np.asarray(val, dtype=float), target.shape)

    def __setitem__(self, name, value):
        self.set_val(name, value)

    def run_model(self, reset_iter_counts=True):
        self._require_setup()
        self.run_count += 1
        current = {key: value.copy() for key, value in self._values.items()}
        try:
            result = self.model._compute(current)
        except AnalysisError as error:
            raise AnalysisError(f"'{self.model.name}' <class FunctionModel>: Error calling compute(), {error}") \
                from error
        for key, value in (result or {}).items():
            self._values[key] = np.array(value, dtype=float).reshape(self._values[key].shape)

    def compute_totals(self, of=None, wrt=None, return_format="flat_dict", driver_scaling=True):
        """Central differences around the current point; exact for affine responses."""
        self._require_setup()
        if return_format != "flat_dict":
            raise ValueError("the stand-in only supports return_format='flat_dict'")
        base = {key: value.copy() for key, value in self._values.items()}
        totals = {}
        for w in wrt:
            n = base[w].size
            blocks = {o: np.zeros((base[o].size, n)) for o in of}
            for j in range(n):
                step = 1e-6 * max(1.0, abs(base[w].flat[j]))
                outputs = []
                for sign in (1.0, -1.0):
                    trial = {key: value.copy() for key, value in base.items()}
                    trial[w].flat[j] += sign * step
                    result = self.model._compute(trial) or {}
                    outputs.append({o: np.asarray(result.get(o, trial[o]), dtype=float).ravel() for o in of})
                for o in of:
                    blocks[o][:, j] = (outputs[0][o] - outputs[1][o]) / (2.0 * step)
            for o in of:
                totals[(o, w)] = blocks[o]
        self._values = base
        return totals
