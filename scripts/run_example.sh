#!/usr/bin/env bash
# Sets everything up and runs the example optimization under MPI (3 ranks).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
source "$root/scripts/env.sh"
workdir="$(mktemp -d)"
cd "$workdir"
mpirun -np "${EGO_EXAMPLE_RANKS:-3}" /usr/bin/python3 "$root/examples/constrained_example.py"
if [ -f ego_history.json ]; then echo "history file: $workdir/ego_history.json"; fi
