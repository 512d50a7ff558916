"""What groups and components share: a name in the model tree and the
declarations of design variables, objectives and constraints (stand-in).

Declarations are kept as given; Problem.setup turns them into the metadata
that get_design_vars / get_objectives / get_constraints list, with bounds
stored driver-scaled the way OpenMDAO stores them.
"""

from contextlib import contextmanager

import numpy as np

SENTINEL = 1.0e30


class System:
    def __init__(self):
        self.name = ""
        self.pathname = None
        self._parent = None
        self._promotes = ()
        # Declarations made outside setup() stay; those made inside it are made
        # again by every setup.
        self._in_setup = False
        self._static = {"design_vars": [], "responses": []}
        self._dynamic = {"design_vars": [], "responses": []}

    @property
    def msginfo(self):
        if self.pathname is not None:
            if self.pathname == "":
                return f"<model> <class {type(self).__name__}>"
            return f"'{self.pathname}' <class {type(self).__name__}>"
        if self.name:
            return f"'{self.name}' <class {type(self).__name__}>"
        return f"<class {type(self).__name__}>"

    def setup(self):
        """Declares the system's variables or subsystems; overridden by users."""

    def _declarations(self, kind):
        return (self._dynamic if self._in_setup else self._static)[kind]

    def _declared(self, kind):
        """(name, ...) tuples of the design variables or responses declared here, in call order."""
        return self._static[kind] + self._dynamic[kind]

    def _run_setup(self):
        self._dynamic = {"design_vars": [], "responses": []}
        self._in_setup = True
        try:
            self.setup()
        finally:
            self._in_setup = False

    @contextmanager
    def _call_user_function(self, fname):
        """OpenMDAO's wrapping of errors raised in user code: the same kind, its
        text prefixed with the system and the function."""
        try:
            yield
        except Exception as error:  # noqa: BLE001 - every kind is re-raised
            if str(error).startswith(self.msginfo):
                raise
            raise type(error)(f"{self.msginfo}: Error calling {fname}(), {error}").with_traceback(
                error.__traceback__) from None

    # -- declarations ---------------------------------------------------------------------------------------
    def add_design_var(self, name, lower=None, upper=None, ref=None, ref0=None, indices=None, adder=None,
                       scaler=None, units=None, parallel_deriv_color=None, cache_linear_solution=False,
                       flat_indices=False):
        _refuse_units(units)
        self._declarations("design_vars").append((name, _declared_scaling(ref, ref0, scaler, adder, dict(
            lower=lower, upper=upper, indices=indices, parallel_deriv_color=parallel_deriv_color,
            cache_linear_solution=cache_linear_solution, flat_indices=flat_indices))))

    def add_constraint(self, name, lower=None, upper=None, equals=None, ref=None, ref0=None, adder=None,
                       scaler=None, units=None, indices=None, linear=False, parallel_deriv_color=None,
                       cache_linear_solution=False, flat_indices=False, alias=None):
        _refuse_units(units)
        if equals is not None and (lower is not None or upper is not None):
            raise ValueError(f"{self.msginfo}: Constraint '{name}' cannot be both equality and inequality.")
        self._declarations("responses").append((name, "con", _declared_scaling(ref, ref0, scaler, adder, dict(
            lower=lower, upper=upper, equals=equals, indices=indices, linear=linear,
            parallel_deriv_color=parallel_deriv_color, cache_linear_solution=cache_linear_solution,
            flat_indices=flat_indices, alias=alias))))

    def add_objective(self, name, ref=None, ref0=None, index=None, units=None, adder=None, scaler=None,
                      parallel_deriv_color=None, cache_linear_solution=False, flat_indices=False, alias=None):
        _refuse_units(units)
        self._declarations("responses").append((name, "obj", _declared_scaling(ref, ref0, scaler, adder, dict(
            indices=None if index is None else [index], parallel_deriv_color=parallel_deriv_color,
            cache_linear_solution=cache_linear_solution, flat_indices=flat_indices, alias=alias))))

    # -- the metadata maps, once the problem is set up --------------------------------------------------------
    def _problem_or_fail(self):
        problem = getattr(self, "_problem", None)
        if problem is None or problem._setup_done is False:
            raise RuntimeError(f"{self.msginfo}: Cannot get design variables before setup.")
        return problem

    def get_design_vars(self, recurse=True, get_sizes=True, use_prom_ivc=True):
        design_vars = self._problem_or_fail()._design_vars
        for name, meta in design_vars.items():
            self._check_sizes("design var", name, meta, ("ref", "ref0", "scaler", "adder", "upper", "lower"))
        return dict(design_vars)

    def _responses(self):
        responses = self._problem_or_fail()._responses
        for name, meta in responses.items():
            if meta["type"] == "con":
                self._check_sizes("constraint", name, meta,
                                  ("ref", "ref0", "scaler", "adder", "upper", "lower", "equals"))
            else:
                self._check_sizes("objective", name, meta, ("ref", "ref0", "scaler", "adder"))
        return responses

    def get_io_metadata(self, iotypes=("input", "output"), metadata_keys=None, includes=None, excludes=None,
                        is_indep_var=None, is_design_var=None, tags=None, get_remote=False, rank=None,
                        return_rel_names=True):
        """The variables' sizes (outputs only) and whether they are distributed (never, here), by absolute name;
        the automatic independent variables' outputs first."""
        problem = self._problem_or_fail()
        if self is not problem.model:
            raise NotImplementedError("the OpenMDAO stand-in lists the model's metadata only")
        iotypes = (iotypes,) if isinstance(iotypes, str) else tuple(iotypes)
        keys = ("size",) if metadata_keys is None else tuple(metadata_keys)
        if set(iotypes) - {"input", "output"} or set(keys) - {"size", "distributed"} or \
                ("input" in iotypes and "size" in keys):
            raise NotImplementedError("the OpenMDAO stand-in lists the outputs' sizes and whether variables are "
                                      "distributed only")
        listed = {}
        if "input" in iotypes:
            listed.update((path, {}) for path in problem._input_paths())
        if "output" in iotypes:
            listed.update(problem._output_metadata())
        return {path: {key: meta["size"] if key == "size" else False for key in keys}
                for path, meta in listed.items()}

    def run_linearize(self, sub_do_ln=True, driver=None):
        """Nothing to do here: the stand-in takes its partials when it computes products."""
        self._problem_or_fail()

    def get_linear_vectors(self):
        """The linear inputs, outputs and residuals vectors. The stand-in solves its
        products directly, from nothing: its vectors only take set_val."""
        self._problem_or_fail()
        return (_LinearVector(), _LinearVector(), _LinearVector())

    def get_objectives(self, recurse=True, get_sizes=True, use_prom_ivc=True):
        return {k: v for k, v in self._responses().items() if v["type"] == "obj"}

    def get_constraints(self, recurse=True, get_sizes=True, use_prom_ivc=True):
        return {k: v for k, v in self._responses().items() if v["type"] == "con"}

    def _check_sizes(self, typename, name, meta, keys):
        """An array given for a variable of another size is refused when the metadata are read."""
        for key in keys:
            value = meta[key]
            if isinstance(value, np.ndarray) and value.size != meta["size"]:
                raise ValueError(f"{self.msginfo}: When adding {typename} '{name}', {key} should have size "
                                 f"{meta['size']} but instead has size {value.size}.")


def _declared_scaling(ref, ref0, scaler, adder, options):
    scaler, adder = resolve_scaling(ref, ref0, scaler, adder)
    options.update(ref=as_float_or_array(ref), ref0=as_float_or_array(ref0), scaler=scaler, adder=adder)
    return options


def _refuse_units(units):
    if units is not None:
        raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")


def as_float_or_array(values):
    """A declared number as OpenMDAO keeps it: None, a float (an infinite float
    becomes the bound sentinel +-1e30) or a flat float array."""
    if values is None:
        return None
    if isinstance(values, float):
        return SENTINEL if values == np.inf else -SENTINEL if values == -np.inf else values
    if isinstance(values, np.ndarray):
        return values.flatten()
    if isinstance(values, (list, tuple)):
        return np.asarray(values, dtype=float).flatten()
    return float(values)


def resolve_scaling(ref, ref0, scaler, adder):
    """(scaler, adder) to apply: ref/ref0 become scaler = 1/(ref - ref0) and
    adder = -ref0; absent ones are 1.0 and 0.0."""
    ref, ref0 = as_float_or_array(ref), as_float_or_array(ref0)
    if ref is not None or ref0 is not None:
        if scaler is not None or adder is not None:
            raise ValueError("Inputs ref/ref0 are mutually exclusive with scaler/adder")
        ref = 1.0 if ref is None else ref
        ref0 = 0.0 if ref0 is None else ref0
        adder = -ref0
        scaler = 1.0 / (ref + adder)
    scaler = as_float_or_array(1.0 if scaler is None else scaler)
    adder = as_float_or_array(0.0 if adder is None else adder)
    return scaler, adder


def stored_scaling(scaler, adder):
    """The scaler and adder as the metadata store them: None for 1.0 and 0.0."""
    return (None if np.all(np.asarray(scaler) == 1.0) else scaler,
            None if not np.any(adder) else adder)


def scale_bound(value, scaler, adder, default):
    """A bound stored driver-scaled; an absent bound is the unscaled sentinel."""
    value = as_float_or_array(value)
    return default if value is None else (value + adder) * scaler


class _LinearVector:
    """What the stand-in's linear vectors offer: set_val of every entry."""

    def set_val(self, val, idxs=None):
        pass
