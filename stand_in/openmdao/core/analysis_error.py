"""AnalysisError, as in openmdao.core.analysis_error."""


class AnalysisError(Exception):
    """Raised by a component whose analysis failed; drivers may recover from it."""
