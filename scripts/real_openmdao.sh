# Sourced by the scripts: the real OpenMDAO, from the tarball in ../shared/openmdao
# beside the project (a clone of the project alone has none).
#
#   if unpack_real_openmdao "$workdir"; then ...; else echo "$real_openmdao_missing"; fi
#
# On success real_openmdao_dir holds the folder with the `openmdao` package, the
# Debian packages it needs are installed, and PETSC_DIR (needed under MPI) and
# OPENMDAO_REPORTS=0 are exported. Otherwise real_openmdao_missing says why.

unpack_real_openmdao() {
  local project tarball
  project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  tarball="$(ls "$project"/../shared/openmdao/openmdao-*.tar.gz 2>/dev/null | sort | tail -n 1)"
  if [ -z "$tarball" ]; then
    real_openmdao_missing="no OpenMDAO tarball in ../shared/openmdao beside the project"
    return 1
  fi
  bash "$project/scripts/install_packages.sh" python3-networkx python3-requests python3-packaging python3-petsc4py
  real_openmdao_dir="$1/openmdao-real"
  mkdir -p "$real_openmdao_dir"
  tar -xzf "$tarball" -C "$real_openmdao_dir"
  if [ -z "${PETSC_DIR:-}" ]; then
    PETSC_DIR="$(ls -d /usr/lib/petscdir/petsc*/*-linux-gnu-real 2>/dev/null | sort | tail -n 1)"
    export PETSC_DIR
  fi
  export OPENMDAO_REPORTS=0
}
