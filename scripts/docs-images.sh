#!/usr/bin/env bash
# Renders the README's pictures (docs/*.png) with the current tool, at the
# defaults: 640x480, 128 passes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target corvane_cli
for scene in cornell sky; do
  build/release/tools/cli/corvane render --scene "$scene" -q -o "docs/$scene.png"
done
