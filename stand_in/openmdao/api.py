"""The names of openmdao.api that the EGO driver and its tests use (stand-in)."""

from openmdao.core.analysis_error import AnalysisError
from openmdao.core.problem import FunctionModel, Problem

__all__ = ["AnalysisError", "FunctionModel", "Problem"]
