#!/usr/bin/env bash
# Installs what tarnwick.base.ego needs on Debian 12 and builds it into build/.
# Usage: source or run; BUILD_TYPE=Debug|Release (default Release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config
  libeigen3-dev libnlopt-cxx-dev libnlopt-dev coinor-libclp-dev nlohmann-json3-dev libfmt-dev
  pybind11-dev libgtest-dev
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-scipy python3-mpi4py python3-pytest python3-sklearn
  openmpi-bin libopenmpi-dev
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$root/build" -j "$(nproc)"
