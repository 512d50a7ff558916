"""Stand-in for OpenMDAO, for tests and examples only (see stand_in/README.md).

It is put on sys.path only when the real OpenMDAO cannot be imported.
"""

__version__ = "0.0.0+stand-in"
IS_STAND_IN = True
