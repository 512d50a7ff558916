#!/usr/bin/env bash
# The scripts' environment must load under the scripts' own shell options on a
# machine without PETSc, and leave PETSC_DIR unset there. Where PETSc is
# installed, its folder is hidden behind an empty tmpfs in a private mount
# namespace, so that this check means the same on every machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
petsc_root=/usr/lib/petscdir

# Sources env.sh and real_openmdao.sh as run_tests.sh and run_example.sh do.
load='set -euo pipefail
source "$1/scripts/env.sh"
source "$1/scripts/real_openmdao.sh"
echo "loaded; PETSC_DIR=${PETSC_DIR:-unset}"'

if [ -d "$petsc_root" ]; then
  # As root, a mount namespace; otherwise a user namespace that maps us to root.
  namespace=(unshare -m)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare -r -m)
  output="$(env -u PETSC_DIR "${namespace[@]}" bash -c \
    'mount --make-rprivate / && mount -t tmpfs none "$1" && shift && bash -c "$@"' \
    _ "$petsc_root" "$load" _ "$root" 2>&1)" || {
    echo "FAIL: the scripts' environment did not load with $petsc_root hidden:"
    echo "$output"
    exit 1
  }
else
  output="$(env -u PETSC_DIR bash -c "$load" _ "$root" 2>&1)" || {
    echo "FAIL: the scripts' environment did not load without PETSc:"
    echo "$output"
    exit 1
  }
fi
if [ "$output" != "loaded; PETSC_DIR=unset" ]; then
  echo "FAIL: expected the environment to load with PETSC_DIR unset, got:"
  echo "$output"
  exit 1
fi
echo "ok: the scripts' environment loads without PETSc"
