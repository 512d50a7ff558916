"""Group: a container of subsystems run in the order they were added (stand-in).

Variables are known by their promoted names: a subsystem's variable matching
one of the promotes patterns keeps its name, any other is prefixed with the
subsystem's name. An input promoted to the name of an output is connected to
it; every other input is fed by an automatic independent variable.
"""

import fnmatch

from openmdao.core.system import System


class Group(System):
    def __init__(self, **kwargs):
        super().__init__()
        if kwargs:
            raise NotImplementedError("the OpenMDAO stand-in's groups take no options")
        self._subsystems = {}  # name -> system, in the order they run
        self._static_subsystems = {}

    def add_subsystem(self, name, subsys, promotes=None, promotes_inputs=None, promotes_outputs=None,
                      min_procs=1, max_procs=None, proc_weight=1.0, proc_group=None):
        if name in self._subsystems:
            raise NameError(f"{self.msginfo}: Subsystem name '{name}' is already used.")
        if not isinstance(subsys, System):
            raise TypeError(f"{self.msginfo}: Subsystem '{name}' should be a System, not {type(subsys)}.")
        if promotes_inputs is not None or promotes_outputs is not None:
            raise NotImplementedError("the OpenMDAO stand-in takes promotes=[...] only")
        subsys.name = name
        subsys._promotes = tuple([promotes] if isinstance(promotes, str) else promotes or ())
        subsys._parent = self
        self._subsystems[name] = subsys
        if not self._in_setup:
            self._static_subsystems[name] = subsys
        return subsys

    def __getattr__(self, name):
        subsystems = self.__dict__.get("_subsystems", {})
        if name in subsystems:
            return subsystems[name]
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    # -- used by Problem ------------------------------------------------------------------------------------
    def _setup_tree(self, pathname):
        """Runs setup() down the tree; returns the components in execution order."""
        self.pathname = pathname
        self._subsystems = dict(self._static_subsystems)
        self._run_setup()
        components = []
        for name, subsys in list(self._subsystems.items()):
            path = f"{pathname}.{name}" if pathname else name
            if isinstance(subsys, Group):
                components.extend(subsys._setup_tree(path))
            else:
                subsys.pathname = path
                subsys._var_inputs, subsys._var_outputs, subsys._partials = {}, {}, []
                subsys._run_setup()
                components.append(subsys)
        return components


def promoted_name(system, name, model):
    """The model-level promoted name of a variable known as name inside system."""
    while system is not model:
        if not any(fnmatch.fnmatchcase(name, pattern) for pattern in system._promotes):
            name = f"{system.name}.{name}"
        system = system._parent
    return name
