#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ tests once; the MPI tests
# (ctest) and the Python tests (pytest) twice, against the OpenMDAO stand-in
# and then against the real OpenMDAO from ../shared/openmdao when it is there;
# and an install of the package into a venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/steps.sh"
step "Installing packages and building"
BUILD_TYPE="${BUILD_TYPE:-Release}" bash "$root/scripts/setup.sh"
step "Loading the scripts' environment"
source "$root/scripts/env.sh"
source "$root/scripts/real_openmdao.sh"
workdir="$(mktemp -d)"
remove_at_exit "$workdir"

step "Scripts' environment without PETSc"
bash "$root/tests/scripts/env_without_petsc.sh"
step "Scripts' environment: the stand-in only where no other OpenMDAO is importable"
bash "$root/tests/scripts/env_openmdao_choice.sh"

step "C++ tests (ctest)"
(cd "$root/build" && ctest --output-on-failure -j 4 --timeout 300 -LE mpi)

# MPI and Python tests against the OpenMDAO in folder $2 (described by $1).
run_suites() {
  step "MPI tests, $1 (ctest)"
  (cd "$root/build" && EGO_TEST_OPENMDAO="$2" ctest --output-on-failure -j 4 --timeout 300 -L mpi)
  step "Python tests, $1 (pytest)"
  (cd "$root" && EGO_TEST_OPENMDAO="$2" /usr/bin/python3 -m pytest -q tests/python)
}

run_suites "OpenMDAO stand-in" "$root/stand_in"
step "Unpacking the real OpenMDAO"
if unpack_real_openmdao "$workdir"; then
  run_suites "real OpenMDAO" "$real_openmdao_dir"
else
  echo "== Real OpenMDAO pass skipped: $real_openmdao_missing."
fi

step "pip install into a virtual environment"
venv="$workdir/venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/pip" install -q --no-build-isolation --no-index .)
(cd /tmp && PYTHONPATH="$root/stand_in" "$venv/bin/python" -c \
  "import tarnwick.base.ego as ego, sys; assert ego.__file__.startswith(sys.prefix), ego.__file__; print('installed module:', ego.__file__)")
echo "all tests passed"
