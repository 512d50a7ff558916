#!/usr/bin/env bash
# Sets everything up and runs the example optimization under MPI (3 ranks),
# with the real OpenMDAO from ../shared/openmdao when it is there, else with
# the one EGO_PYTHON imports (see env.sh), else with the stand-in; it prints
# which one the example imports.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/steps.sh"
step "Installing packages and building"
bash "$root/scripts/setup.sh"
step "Loading the scripts' environment"
source "$root/scripts/env.sh"
source "$root/scripts/real_openmdao.sh"
om_dir="$(mktemp -d)"
remove_at_exit "$om_dir"
step "Choosing the OpenMDAO"
if unpack_real_openmdao "$om_dir"; then
  export PYTHONPATH="$real_openmdao_dir:$PYTHONPATH"
  echo "Real OpenMDAO: unpacked from ../shared/openmdao, first on PYTHONPATH."
else
  echo "Real OpenMDAO: $real_openmdao_missing."
fi
# What the example will import (env.sh put the stand-in on PYTHONPATH where no
# other OpenMDAO is importable).
openmdao_in_use="$(describe_openmdao)"
echo "OpenMDAO: $openmdao_in_use"
# A working directory that outlives the run: running this command again reuses
# the initial design of experiments saved in its history file.
workdir="$root/build/example"
mkdir -p "$workdir"
cd "$workdir"
step "Example optimization (mpirun -np ${EGO_EXAMPLE_RANKS:-3})"
mpirun -np "${EGO_EXAMPLE_RANKS:-3}" "$EGO_PYTHON" "$root/examples/constrained_example.py"
if [ -f ego_history.json ]; then echo "history file: $workdir/ego_history.json"; fi
