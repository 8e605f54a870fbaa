#!/usr/bin/env bash
# Sets up and builds the WebAssembly module into web/dist/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh web
export NODE_PATH=/usr/share/nodejs  # emscripten's optimiser needs Debian's acorn
emcmake cmake -S . -B build/web -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON >/dev/null
cmake --build build/web
