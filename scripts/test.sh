#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer
# build with the std::thread pool, the fuzz targets from their corpus,
# then the WebAssembly module and the browser viewer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh native web

for preset in release asan tsan fuzz; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== web"
scripts/build-web.sh
(cd web && CORVANE_CLI="$PWD/../build/release/tools/cli/corvane" npm test)
