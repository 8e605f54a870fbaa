#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the
# ThreadSanitizer build with the std::thread pool.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh native

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done
