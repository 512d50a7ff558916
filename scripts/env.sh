# Environment for running the built module from build/ (sourced by the scripts).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}"
# The Python that runs the module: EGO_PYTHON, else the active virtual
# environment's, else Debian's.
if [ -z "${EGO_PYTHON:-}" ]; then
  if [ -n "${VIRTUAL_ENV:-}" ]; then EGO_PYTHON="$VIRTUAL_ENV/bin/python"; else EGO_PYTHON=/usr/bin/python3; fi
fi
export EGO_PYTHON
# The stand-in OpenMDAO, only where that Python imports no other: on PYTHONPATH
# it would come before one installed into its site-packages. (PYTHONSAFEPATH:
# not from the current folder, which a script run later does not search.)
if ! PYTHONSAFEPATH=1 "$EGO_PYTHON" -c "import openmdao" 2>/dev/null; then
  export PYTHONPATH="$PYTHONPATH:$root/stand_in"
fi
# Prints which OpenMDAO EGO_PYTHON imports with the current PYTHONPATH: "stand-in",
# or its version and folder.
describe_openmdao() {
  PYTHONSAFEPATH=1 "$EGO_PYTHON" -c 'import os, openmdao
if getattr(openmdao, "IS_STAND_IN", False): print("stand-in")
else: print(openmdao.__version__, "from", os.path.dirname(os.path.dirname(os.path.abspath(openmdao.__file__))))'
}
# The real OpenMDAO needs PETSc's location on more than one process. Sourced
# by scripts under `set -euo pipefail`: nothing here may fail where PETSc is
# not installed.
export_petsc_dir() {
  [ -n "${PETSC_DIR:-}" ] && return 0
  local dir found=""
  for dir in /usr/lib/petscdir/petsc*/*-linux-gnu-real; do  # in sorted order: the newest last
    if [ -d "$dir" ]; then found="$dir"; fi
  done
  if [ -n "$found" ]; then export PETSC_DIR="$found"; else unset PETSC_DIR; fi
}
export_petsc_dir
export OPENMDAO_REPORTS="${OPENMDAO_REPORTS:-0}"
# mpirun as root (CI and the build machines run as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# One thread per MPI process for the numerical libraries.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
