"""Problem: the model, its values and its derivatives (stand-in).

    prob = om.Problem()
    prob.model.add_subsystem("paraboloid", Paraboloid(), promotes=["*"])
    prob.model.add_design_var("x", lower=-5.0, upper=5.0)
    prob.model.add_objective("f")
    prob.setup()
    prob.run_model()

Values are float64 arrays known by promoted name (absolute names work too).
Total derivatives chain the components' partials in execution order.
"""

import numpy as np

from openmdao.core.group import Group, promoted_name
from openmdao.core.system import SENTINEL, scale_bound, stored_scaling
from openmdao.utils.mpi import _default_comm

_DESIGN_VAR_KEYS = ("adder", "scaler", "name", "upper", "lower", "ref", "ref0", "units", "cache_linear_solution",
                    "total_scaler", "total_adder", "indices", "flat_indices", "parallel_deriv_color", "size",
                    "orig", "source", "distributed", "global_size")
_OBJECTIVE_KEYS = ("name", "alias", "indices", "scaler", "total_scaler", "adder", "total_adder", "ref", "ref0",
                   "type", "units", "cache_linear_solution", "parallel_deriv_color", "flat_indices", "parent",
                   "source", "distributed", "size", "global_size")
_CONSTRAINT_KEYS = ("name", "alias", "lower", "upper", "equals", "linear", "indices", "scaler", "total_scaler",
                    "adder", "total_adder", "ref", "ref0", "type", "units", "cache_linear_solution",
                    "parallel_deriv_color", "flat_indices", "parent", "source", "distributed", "size",
                    "global_size")


def _indexed_order(keys, indices):
    """Metadata keys in OpenMDAO's order: with indices, the size comes just before them."""
    if indices is None:
        return keys
    keys = [key for key in keys if key != "size"]
    keys.insert(keys.index("indices"), "size")
    return keys


def _systems(group):
    """The group and every system below it, each group before its subsystems."""
    yield group
    for subsys in group._subsystems.values():
        if isinstance(subsys, Group):
            yield from _systems(subsys)
        else:
            yield subsys


class Problem:
    def __init__(self, model=None, driver=None, comm=None, name=None, reports=None, **options):
        if model is None:
            model = Group()
        elif not isinstance(model, Group):
            raise TypeError("The value provided for 'model' is not a valid System.")
        self.model = model
        self.comm = _default_comm() if comm is None else comm
        self._setup_done = False

    # -- setup ----------------------------------------------------------------------------------------------
    def setup(self, check=False, logger=None, mode="auto", force_alloc_complex=False,
              distributed_vector_class=None, local_vector_class=None, derivatives=True):
        model = self.model
        model._problem = self
        model.name = ""
        self._components = model._setup_tree("")
        self._values = {}  # promoted name of an output or automatic independent variable -> ndarray
        self._sources = {}  # promoted or absolute name of any variable -> the promoted name of its source
        self._auto_ivc = {}  # promoted input name -> its automatic independent variable's name
        self._component_inputs = {}  # component path -> {local input name: source}
        self._component_outputs = {}  # component path -> {local output name: ndarray in _values}
        self._output_paths = {}  # promoted output name -> absolute name
        for comp in self._components:
            outputs = {}
            for local, value in comp._var_outputs.items():
                prom = promoted_name(comp, local, model)
                if prom in self._values:
                    raise RuntimeError(f"{model.msginfo}: Output name '{prom}' refers to multiple outputs: "
                                       f"['{self._output_paths[prom]}', '{comp.pathname}.{local}'].")
                self._values[prom] = outputs[local] = value.copy()
                self._sources[prom] = self._sources[f"{comp.pathname}.{local}"] = prom
                self._output_paths[prom] = f"{comp.pathname}.{local}"
            self._component_outputs[comp.pathname] = outputs
        errors = []
        promoted_inputs = {}  # promoted name -> [(absolute name, initial value)] of unconnected inputs
        for comp in self._components:
            inputs = {}
            for local, value in comp._var_inputs.items():
                prom = promoted_name(comp, local, model)
                path = f"{comp.pathname}.{local}"
                if prom in self._output_paths:
                    if self._values[prom].shape != value.shape:
                        errors.append(f"{model.msginfo}: The source and target shapes do not match or are "
                                      f"ambiguous for the connection '{self._output_paths[prom]}' to '{path}'. "
                                      f"The source shape is {self._values[prom].shape} but the target shape "
                                      f"is {value.shape}.")
                else:
                    promoted_inputs.setdefault(prom, []).append((path, value))
                    if prom not in self._auto_ivc:
                        self._auto_ivc[prom] = f"_auto_ivc.v{len(self._auto_ivc)}"
                        self._sources[self._auto_ivc[prom]] = prom
                        self._values[prom] = value.copy()
                inputs[local] = self._sources[prom] = self._sources[path] = prom
            self._component_inputs[comp.pathname] = inputs
        for prom, targets in promoted_inputs.items():
            first = targets[0][1]
            if any(value.shape != first.shape or not np.array_equal(value, first) for _, value in targets[1:]):
                errors.append(f"{model.msginfo}: The following inputs, {[path for path, _ in targets]}, promoted "
                              f"to '{prom}', are connected but their metadata entries ['val'] differ. Call "
                              f"<group>.set_input_defaults('{prom}', val=?), where <group> is the model to remove "
                              "the ambiguity.")
        if errors:
            raise RuntimeError("\nCollected errors for problem:\n" + "\n".join(f"   {e}" for e in errors))

        systems = list(_systems(model))
        self._design_vars = {}
        for system in systems:
            for name, options in system._declared("design_vars"):
                self._add_design_var(system, name, options)
        self._responses = {}
        for system in systems:
            for name, kind, options in system._declared("responses"):
                self._add_response(system, name, kind, options)
        self._setup_done = True
        return self

    def final_setup(self):
        """Checks the responses as OpenMDAO's final set-up does; run_model calls it first."""
        self._require_setup()
        self._check_alias_overlaps()

    def _check_alias_overlaps(self):
        """Two responses of one output (an aliased one among them) may not share an entry."""
        by_source = {}
        for meta in self._responses.values():
            by_source.setdefault(meta["source"], []).append(meta)
        for source, metas in by_source.items():
            if len(metas) == 1:
                continue
            counts = np.zeros(self._values[metas[0]["name"]].size, dtype=int)
            for meta in metas:
                if meta["indices"] is None:
                    counts += 1
                else:
                    np.add.at(counts, meta["indices"], 1)
            if np.any(counts > 1):
                aliases = sorted(meta["alias"] for meta in metas if meta["alias"])
                raise RuntimeError(f"{self.model.msginfo}: Indices for aliases {aliases} are overlapping "
                                   f"constraint/objective '{source}'.")

    def _add_design_var(self, system, name, options):
        prom = promoted_name(system, name, self.model)
        if prom not in self._auto_ivc:
            if prom in self._output_paths:
                raise RuntimeError(f"Design variable '{prom}' is connected to '{self._output_paths[prom]}', but "
                                   f"'{self._output_paths[prom]}' is not an IndepVarComp or ImplicitComp.")
            raise RuntimeError(f"{system.msginfo}: Output not found for design variable '{name}'.")
        indices = options["indices"]
        size = self._values[prom].size if indices is None else len(indices)
        scaler, adder = stored_scaling(options["scaler"], options["adder"])
        meta = dict(options, name=prom, units=None, scaler=scaler, adder=adder, total_scaler=scaler,
                    total_adder=adder, size=size,
                    global_size=size, distributed=False, orig=(None, prom), source=self._auto_ivc[prom],
                    indices=None if indices is None else np.asarray(indices),
                    lower=scale_bound(options["lower"], options["scaler"], options["adder"], -SENTINEL),
                    upper=scale_bound(options["upper"], options["scaler"], options["adder"], SENTINEL))
        self._design_vars[prom] = {key: meta[key] for key in _indexed_order(_DESIGN_VAR_KEYS, indices)}

    def _add_response(self, system, name, kind, options):
        prom = promoted_name(system, name, self.model)
        if prom not in self._output_paths:
            label = "objective" if kind == "obj" else "constraint"
            raise RuntimeError(f"{system.msginfo}: Output not found for response '{name}' ({label}).")
        indices = options["indices"]
        size = self._values[prom].size if indices is None else len(indices)
        scaler, adder = stored_scaling(options["scaler"], options["adder"])
        meta = dict(options, name=prom, type=kind, units=None, scaler=scaler, adder=adder, total_scaler=scaler,
                    total_adder=adder,
                    parent=system.pathname, source=self._output_paths[prom], distributed=False, size=size,
                    global_size=size, indices=None if indices is None else np.asarray(indices))
        if kind == "con":
            meta["lower"] = scale_bound(options["lower"], options["scaler"], options["adder"], -SENTINEL)
            meta["upper"] = scale_bound(options["upper"], options["scaler"], options["adder"], SENTINEL)
            meta["equals"] = scale_bound(options["equals"], options["scaler"], options["adder"], None)
            meta["linear"] = bool(options["linear"])
        keys = _OBJECTIVE_KEYS if kind == "obj" else _CONSTRAINT_KEYS
        self._responses[options["alias"] or prom] = {key: meta[key] for key in _indexed_order(keys, indices)}

    # -- values ---------------------------------------------------------------------------------------------
    def _require_setup(self):
        if not self._setup_done:
            raise RuntimeError("Problem: setup() must be called before this operation.")

    def _source(self, name):
        self._require_setup()
        try:
            return self._sources[name]
        except KeyError:
            raise KeyError(f'{self.model.msginfo}: Variable "{name}" not found.') from None

    def get_val(self, name, units=None, indices=None, get_remote=False):
        if units is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        value = self._values[self._source(name)].copy()
        return value if indices is None else value[indices]

    def __getitem__(self, name):
        return self.get_val(name)

    def set_val(self, name, val, units=None, indices=None):
        if units is not None:
            raise NotImplementedError("the OpenMDAO stand-in has no unit conversion")
        target = self._values[self._source(name)]
        try:
            if indices is None:
                target.reshape(-1)[:] = np.asarray(val, dtype=float).ravel()
            else:
                target[indices] = val
        except ValueError as error:
            raise ValueError(f"{self.model.msginfo}: Failed to set value of '{name}': {error}.") from None

    def __setitem__(self, name, value):
        self.set_val(name, value)

    # -- running --------------------------------------------------------------------------------------------
    def _inputs_of(self, comp):
        return {local: self._values[source].copy() for local, source in
                self._component_inputs[comp.pathname].items()}

    def run_model(self, case_prefix=None, reset_iter_counts=True):
        self.final_setup()
        for comp in self._components:
            comp._run(self._inputs_of(comp), self._component_outputs[comp.pathname])

    def compute_totals(self, of=None, wrt=None, return_format="flat_dict", debug_print=False,
                       driver_scaling=False, use_abs_names=False, get_remote=True, coloring_info=None):
        """Forward chain rule through the components' partials at the current values."""
        self._require_setup()
        if return_format != "flat_dict":
            raise NotImplementedError("the OpenMDAO stand-in returns totals as a flat_dict only")
        of = list(self._responses) if of is None else list(of)
        wrt = list(self._design_vars) if wrt is None else list(wrt)
        jacobians = self._jacobians(self._relevant(of, wrt))
        if getattr(self.comm, "size", 1) > 1:
            self.comm.barrier()  # collective, as OpenMDAO's: a process whose partials failed leaves the others here
        derivatives = {w: self._derivatives(w, jacobians) for w in wrt}
        totals = {}
        for o in of:
            source = self._source(o)
            for w in wrt:
                block = derivatives[w].get(source)
                if block is None:
                    block = np.zeros((self._values[source].size, self._values[self._source(w)].size))
                totals[(o, w)] = self._select(block, o, w, driver_scaling)
        return totals

    def compute_jacvec_product(self, of, wrt, mode, seed):
        """Forward mode only: {of name: the total derivatives of it times the seeds of wrt}."""
        self._require_setup()
        if mode != "fwd":
            raise NotImplementedError("the OpenMDAO stand-in computes products in forward mode only")
        if len(wrt) != len(seed):
            raise RuntimeError(f"{self.model.msginfo}: seed and 'wrt' list must be the same length in fwd mode.")
        jacobians = self._jacobians()
        products = {o: np.zeros(self._values[self._source(o)].size) for o in of}
        for w, s in zip(wrt, seed):
            derivatives = self._derivatives(w, jacobians)
            for o in of:
                block = derivatives.get(self._source(o))
                if block is not None:
                    products[o] = products[o] + block @ np.ravel(np.asarray(s, dtype=float))
        return products

    def _output_metadata(self):
        """{absolute name: {"size": ...}} of every output, the automatic independent variables' first."""
        paths = [(name, prom) for prom, name in self._auto_ivc.items()] + \
            [(path, prom) for prom, path in self._output_paths.items()]
        return {path: {"size": self._values[prom].size} for path, prom in paths}

    def _input_paths(self):
        """The absolute names of every component's inputs, in execution order."""
        return [f"{comp.pathname}.{local}" for comp in self._components for local in comp._var_inputs]

    def _jacobians(self, components=None):
        """The partials of the components (all of them, or those whose paths are given)."""
        return {comp.pathname: comp._jacobian(self._inputs_of(comp), {
            local: value.copy() for local, value in self._component_outputs[comp.pathname].items()})
            for comp in self._components if components is None or comp.pathname in components}

    def _relevant(self, of, wrt):
        """The paths of the components between wrt and of, the only ones OpenMDAO linearizes for these totals."""
        def outputs(comp):
            return {promoted_name(comp, local, self.model) for local in self._component_outputs[comp.pathname]}

        reached, downstream = {self._source(w) for w in wrt}, set()
        for comp in self._components:  # execution order: every component after those it reads
            if reached & set(self._component_inputs[comp.pathname].values()):
                downstream.add(comp.pathname)
                reached |= outputs(comp)
        needed, upstream = {self._source(o) for o in of}, set()
        for comp in reversed(self._components):
            if needed & outputs(comp):
                upstream.add(comp.pathname)
                needed |= set(self._component_inputs[comp.pathname].values())
        return downstream & upstream

    def _derivatives(self, wrt, jacobians):
        """{promoted name: d value / d wrt} of every variable that depends on wrt."""
        seed = self._source(wrt)
        size = self._values[seed].size
        derivatives = {seed: np.eye(size)}
        for comp in self._components:
            inputs = self._component_inputs[comp.pathname]
            for local, value in self._component_outputs[comp.pathname].items():
                block = np.zeros((value.size, size))
                for local_in, source in inputs.items():
                    partial = jacobians.get(comp.pathname, {}).get((local, local_in))
                    if partial is not None and source in derivatives:
                        block = block + partial @ derivatives[source]
                derivatives[promoted_name(comp, local, self.model)] = block
        return derivatives

    def _select(self, block, of, wrt, driver_scaling):
        """A block restricted to the declared indices and, when asked, driver-scaled."""
        response, design_var = self._responses.get(of), self._design_vars.get(wrt)
        if response is not None and response["indices"] is not None:
            block = block[response["indices"], :]
        if design_var is not None and design_var["indices"] is not None:
            block = block[:, design_var["indices"]]
        if driver_scaling:
            if response is not None and response["total_scaler"] is not None:
                block = block * np.reshape(response["total_scaler"], (-1, 1))
            if design_var is not None and design_var["total_scaler"] is not None:
                block = block / np.reshape(design_var["total_scaler"], (1, -1))
        return block
