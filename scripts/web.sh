#!/usr/bin/env bash
# Sets up, builds and serves the browser viewer on http://127.0.0.1:8080/.
# Arguments go to the server: scripts/web.sh --port 9000 --host 0.0.0.0
# (PORT=9000 works too; --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-web.sh
cd web
exec node server.mjs "$@"
