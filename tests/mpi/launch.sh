#!/usr/bin/env bash
# Runs one MPI test script on 3 ranks (ctest calls this for tests/mpi/test_*.py).
#   launch.sh PACKAGE_DIR MPIEXEC PYTHON SCRIPT [ARGUMENT...]
# The script meets the OpenMDAO that EGO_TEST_OPENMDAO names; when it is unset,
# the real OpenMDAO where it is importable, else the stand-in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package_dir="$1" mpiexec="$2" python="$3" script="$4"
shift 4
if [ -z "${EGO_TEST_OPENMDAO:-}" ] && ! PYTHONPATH= "$python" -c "import openmdao" 2>/dev/null; then
  export EGO_TEST_OPENMDAO="$root/stand_in"
fi
export PYTHONPATH="$package_dir${EGO_TEST_OPENMDAO:+:$EGO_TEST_OPENMDAO}"
exec "$mpiexec" --oversubscribe -np 3 "$python" "$script" "$@"
