#!/usr/bin/env bash
# Builds the release configuration and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target fourstream_app
exec build/release/app/fourstream "$@"
