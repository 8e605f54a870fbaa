#!/usr/bin/env bash
# Sets up, builds, and renders the Cornell box to out/cornell.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target corvane_cli
mkdir -p out
build/release/tools/cli/corvane render -o out/cornell.png
echo "Wrote $(pwd)/out/cornell.png"
