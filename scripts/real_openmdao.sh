# Sourced by the scripts after env.sh: the real OpenMDAO, from the tarball in ../shared/openmdao
# beside the project (a clone of the project alone has none).
#
#   if unpack_real_openmdao "$workdir"; then ...; else echo "$real_openmdao_missing"; fi
#
# On success real_openmdao_dir holds the folder with the `openmdao` package, the
# Debian packages it needs are installed, and PETSC_DIR (needed under MPI) and
# OPENMDAO_REPORTS=0 are exported. Otherwise real_openmdao_missing says why.

unpack_real_openmdao() {
  local project tarball candidate
  project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  tarball=""
  for candidate in "$project"/../shared/openmdao/openmdao-*.tar.gz; do  # in sorted order: the newest last
    if [ -f "$candidate" ]; then tarball="$candidate"; fi
  done
  if [ -z "$tarball" ]; then
    real_openmdao_missing="no OpenMDAO tarball in ../shared/openmdao beside the project"
    return 1
  fi
  # Called as an `if` condition, where `set -e` does not act: a failure here
  # ends the script itself rather than skipping the real pass unnoticed.
  bash "$project/scripts/install_packages.sh" python3-networkx python3-requests python3-packaging python3-petsc4py ||
    { echo "Could not install the packages the real OpenMDAO needs." >&2; exit 1; }
  real_openmdao_dir="$1/openmdao-real"
  mkdir -p "$real_openmdao_dir" && tar -xzf "$tarball" -C "$real_openmdao_dir" ||
    { echo "Could not unpack $tarball." >&2; exit 1; }
  export_petsc_dir  # from env.sh: PETSc came with python3-petsc4py just now
  export OPENMDAO_REPORTS=0
}
