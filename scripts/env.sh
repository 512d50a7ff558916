# Environment for running the built module from build/ (sourced by the scripts).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}"
# The stand-in OpenMDAO, only where the real one is missing.
if ! /usr/bin/python3 -c "import openmdao" 2>/dev/null; then
  export PYTHONPATH="$PYTHONPATH:$root/stand_in"
fi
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
