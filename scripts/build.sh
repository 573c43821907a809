#!/usr/bin/env bash
# Builds the Release binary into build/release/src/app/hostloom.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target hostloom
