# Environment for running the built module from build/ (sourced by the scripts).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}"
# The stand-in OpenMDAO, only where the real one is missing.
if ! /usr/bin/python3 -c "import openmdao" 2>/dev/null; then
  export PYTHONPATH="$PYTHONPATH:$root/stand_in"
fi
# The real OpenMDAO needs PETSc's location on more than one process.
if [ -z "${PETSC_DIR:-}" ]; then
  PETSC_DIR="$(ls -d /usr/lib/petscdir/petsc*/*-linux-gnu-real 2>/dev/null | sort | tail -n 1)"
  [ -n "$PETSC_DIR" ] && export PETSC_DIR || unset PETSC_DIR
fi
export OPENMDAO_REPORTS="${OPENMDAO_REPORTS:-0}"
# mpirun as root (CI and the build machines run as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# One thread per MPI process for the numerical libraries.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
