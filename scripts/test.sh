#!/usr/bin/env bash
# Checks the code's form (scripts/lint.sh: clang-format, flake8), then builds and runs every
# test: the release build (with the benchmarks compiled), then the address- and
# undefined-behaviour-sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== form"
scripts/lint.sh
jobs=$(nproc)
for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
