"""The names of openmdao.api that problems built for tarnwick.base.ego use (stand-in)."""

from openmdao.components.exec_comp import ExecComp
from openmdao.core.analysis_error import AnalysisError
from openmdao.core.explicitcomponent import ExplicitComponent
from openmdao.core.group import Group
from openmdao.core.problem import Problem

__all__ = ["AnalysisError", "ExecComp", "ExplicitComponent", "Group", "Problem"]
