#!/usr/bin/env bash
# Runs one MPI test script on 3 ranks (ctest calls this for tests/mpi/test_*.py).
#   launch.sh PACKAGE_DIR MPIEXEC PYTHON SCRIPT [ARGUMENT...]
# The script meets the OpenMDAO that EGO_TEST_OPENMDAO names; when it is unset,
# the real OpenMDAO where it is importable, else the stand-in.
# With EGO_MPI_OUTPUT set to a folder, mpirun also keeps each rank's stdout and
# stderr in files of their own there (EGO_MPI_OUTPUT/<job>/rank.<rank>/stdout):
# mpirun forwards each rank's output to the console piece by piece, so there a
# line of one rank can be cut by another's, never in those files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package_dir="$1" mpiexec="$2" python="$3" script="$4"
shift 4
if [ -z "${EGO_TEST_OPENMDAO:-}" ] && ! PYTHONPATH= "$python" -c "import openmdao" 2>/dev/null; then
  export EGO_TEST_OPENMDAO="$root/stand_in"
fi
export PYTHONPATH="$package_dir${EGO_TEST_OPENMDAO:+:$EGO_TEST_OPENMDAO}"
exec "$mpiexec" --oversubscribe ${EGO_MPI_OUTPUT:+--output-filename "$EGO_MPI_OUTPUT"} -np 3 "$python" "$script" "$@"
