#!/usr/bin/env bash
# Checks the code's form: every C and C++ file as clang-format would write it (.clang-format),
# and the Python package, its tests and the Python scripts under flake8 (.flake8).
#   scripts/lint.sh          check (what scripts/test.sh runs)
#   scripts/lint.sh --fix    rewrite the C and C++ files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t cxx < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${cxx[@]}"
  exit 0
fi
status=0
if ! clang-format --dry-run -Werror "${cxx[@]}"; then
  echo "lint: C/C++ files differ from clang-format's form (scripts/lint.sh --fix rewrites them)" >&2
  status=1
fi
mapfile -t py < <(git ls-files '*.py')
if ! /usr/bin/python3 -m flake8 "${py[@]}"; then
  echo "lint: flake8 found the problems above" >&2
  status=1
fi
exit $status
