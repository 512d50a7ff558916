#!/usr/bin/env bash
# Installs what tarnwick.base.ego needs on Debian 12 and builds it into build/.
# Usage: run it; BUILD_TYPE=Debug|Release (default Release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/steps.sh"

packages=(
  build-essential cmake pkg-config
  libeigen3-dev libnlopt-cxx-dev libnlopt-dev coinor-libclp-dev nlohmann-json3-dev libfmt-dev
  pybind11-dev libgtest-dev
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-scipy python3-mpi4py python3-pytest
  openmpi-bin libopenmpi-dev
)
step "Installing Debian packages"
bash "$root/scripts/install_packages.sh" "${packages[@]}"

step "Configuring (cmake)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
step "Building (cmake --build)"
# At most 4 jobs: the build machines are shared.
cmake --build "$root/build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))"
