#!/usr/bin/env bash
# Sets everything up and runs the example optimization under MPI (3 ranks),
# with the real OpenMDAO from ../shared/openmdao when it is there, else with
# an installed OpenMDAO, else with the stand-in.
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
  echo "OpenMDAO: real, from ../shared/openmdao"
elif env -u PYTHONPATH /usr/bin/python3 -c "import openmdao" 2>/dev/null; then
  echo "OpenMDAO: installed ($real_openmdao_missing)"
else
  export PYTHONPATH="$PYTHONPATH:$root/stand_in"
  echo "OpenMDAO: stand-in ($real_openmdao_missing)"
fi
# A working directory that outlives the run: running this command again reuses
# the initial design of experiments saved in its history file.
workdir="$root/build/example"
mkdir -p "$workdir"
cd "$workdir"
step "Example optimization (mpirun -np ${EGO_EXAMPLE_RANKS:-3})"
mpirun -np "${EGO_EXAMPLE_RANKS:-3}" /usr/bin/python3 "$root/examples/constrained_example.py"
if [ -f ego_history.json ]; then echo "history file: $workdir/ego_history.json"; fi
