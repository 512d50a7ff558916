#!/usr/bin/env bash
# Sets everything up and runs every test: C++ and MPI tests through ctest,
# Python tests through pytest, and an install of the package into a venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_TYPE="${BUILD_TYPE:-Release}" bash "$root/scripts/setup.sh"
source "$root/scripts/env.sh"

echo "== C++ and MPI tests (ctest)"
(cd "$root/build" && ctest --output-on-failure -j 4 --timeout 300)

echo "== Python tests (pytest)"
(cd "$root" && /usr/bin/python3 -m pytest -q tests/python)

echo "== pip install into a virtual environment"
venv="$(mktemp -d)/venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/pip" install -q --no-build-isolation --no-index .)
stand_in=""
env -u PYTHONPATH /usr/bin/python3 -c "import openmdao" 2>/dev/null || stand_in="$root/stand_in"
(cd /tmp && PYTHONPATH="$stand_in" "$venv/bin/python" -c \
  "import tarnwick.base.ego as ego, sys; assert ego.__file__.startswith(sys.prefix), ego.__file__; print('installed module:', ego.__file__)")
rm -rf "$(dirname "$venv")"
echo "all tests passed"
