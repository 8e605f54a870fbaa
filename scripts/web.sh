#!/usr/bin/env bash
# Sets up, builds and serves the browser viewer on http://127.0.0.1:8080/
# (PORT=... to change it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-web.sh
cd web
exec npm start --silent
