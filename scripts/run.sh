#!/usr/bin/env bash
# Builds the release configuration and runs the main program with the given arguments (file
# names are taken relative to the directory the command is run from).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  scripts/setup.sh
  cmake --preset release >/dev/null
  # Build messages go to standard error, so that standard output holds the program's results.
  cmake --build --preset release -j "$(nproc)" --target fourstream_app >&2
)
exec "$root/build/release/app/fourstream" "$@"
