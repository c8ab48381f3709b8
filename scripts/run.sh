#!/usr/bin/env bash
# Builds the release configuration and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
# Build messages go to standard error, so that standard output holds the program's results.
cmake --build --preset release -j "$(nproc)" --target fourstream_app >&2
exec build/release/app/fourstream "$@"
