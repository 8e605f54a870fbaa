#!/usr/bin/env bash
# Installs what Corvane needs from Debian packages (and npm for the web
# viewer), only what is missing. Usage: scripts/setup.sh [native] [web] [bench]
# (bench: Blender and the Python packages the comparison with Cycles runs on)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native)

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    native) packages+=(cmake g++ ninja-build pkg-config libtbb-dev libgtest-dev libbenchmark-dev
                       libcli11-dev libspng-dev libssl-dev libhwy-dev nlohmann-json3-dev libtinyobjloader-dev libtinygltf-dev
                       libstb-dev libembree-dev clang libclang-rt-14-dev
                       pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-pip
                       python3-setuptools python3-wheel python3-build mypy libopenexr-dev
                       zlib1g-dev openmpi-bin libopenmpi-dev libdraco-dev
                       libmeshoptimizer-dev) ;;
    web) packages+=(emscripten libhwy-dev nlohmann-json3-dev libtinyobjloader-dev libtinygltf-dev libstb-dev chromium nodejs) ;;
    bench) packages+=(blender python3-numpy python3-pil) ;;
    *) echo "setup.sh: unknown group '$group' (native, web, bench)" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js packages from some sources bring their own npm; Debian's is separate.
if [[ " ${groups[*]} " == *" web "* ]] && ! command -v npm >/dev/null; then
  $sudo apt-get install -y -qq --no-install-recommends npm
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
for group in "${groups[@]}"; do
  if [ "$group" = web ] && [ -f "$root/web/package-lock.json" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
