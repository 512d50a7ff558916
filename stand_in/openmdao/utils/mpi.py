"""The communicator of a problem created without one (stand-in)."""

import os


class FakeComm:
    """OpenMDAO's communicator of one process, used where MPI is not."""

    def __init__(self):
        self.rank = 0
        self.size = 1


def _default_comm():
    """MPI.COMM_WORLD, unless OPENMDAO_USE_MPI turns MPI off or mpi4py is missing."""
    selection = os.environ.get("OPENMDAO_USE_MPI")
    if selection is not None and selection.lower() not in ("always", "1", "true", "yes", "y", "on"):
        return FakeComm()
    try:
        from mpi4py import MPI
    except ImportError:
        return FakeComm()
    return MPI.COMM_WORLD
