#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
# With --fuzz, also the compiler and runtime of the reader's fuzzing harness (scripts/fuzz.sh).
pkgs=(cmake g++ gcc gfortran make liblapack-dev libblas-dev libgtest-dev libgmock-dev libbenchmark-dev
      python3-dev pybind11-dev python3-pybind11 python3-numpy python3-xarray python3-netcdf4
      python3-matplotlib python3-pytest python3-dask python3-distributed clang-format python3-flake8)
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang-16 libfuzzer-16-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
