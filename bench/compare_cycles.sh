#!/usr/bin/env bash
# A glTF model in Corvane and in Blender's Cycles, framed as
# `corvane render --scene MODEL` frames it (its own camera, or from the
# front), under the sky and under a white
# background: the PSNR of the 8-bit frames on the object (the pixels that
# Cycles' alpha says the model covers fully), and Corvane | Cycles PNGs.
#
# usage: bench/compare_cycles.sh MODEL.gltf [OUT_DIR] [SIZE] [SAMPLES]
#   OUT_DIR  where the images go (default: compare-NAME in the current folder)
#   SIZE     width and height in pixels (default 400)
#   SAMPLES  Cycles samples and Corvane passes per pixel (default 512)
# environment: CORVANE (the binary; default build/release/tools/cli/corvane),
#   THREADS (default 8), BLENDER (default blender), BACKGROUNDS (default
#   "sky white"; also black: nothing but the model's own lights)
# Needs Debian's blender, NumPy and Pillow: installed where missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${BLENDER:-}" ] || "$here/../scripts/setup.sh" bench
model=$(realpath "$1")
name=$(basename "${model%.*}")
out=${2:-compare-$name}
size=${3:-400}
samples=${4:-512}
corvane=$(realpath "${CORVANE:-$here/../build/release/tools/cli/corvane}")
threads=${THREADS:-8}
blender=${BLENDER:-blender}
mkdir -p "$out"
out=$(realpath "$out")

for background in ${BACKGROUNDS:-sky white}; do
    prefix="$out/${name}_$background"
    start=$(date +%s.%N)
    "$blender" -b --factory-startup -t "$threads" --python "$here/cycles_render.py" -- \
        "$model" "$background" "$size" "$size" "$samples" "${prefix}_cycles" >"${prefix}_cycles.log" 2>&1 ||
        { tail -20 "${prefix}_cycles.log" >&2; exit 1; }
    cycles_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')

    # The sky is the model's own scene; white and black need a scene file
    # with the same view, which Cycles' side wrote down.
    scene=$model
    if [ "$background" != sky ]; then
        scene="$out/${name}_$background.json"
        /usr/bin/python3 - "${prefix}_cycles_camera.json" "$model" "$background" >"$scene" <<'EOF'
import json, sys
camera = json.load(open(sys.argv[1]))
print(json.dumps({
    "corvane_scene": 1,
    "camera": camera,
    "background": {"color": [1, 1, 1] if sys.argv[3] == 'white' else [0, 0, 0]},
    "objects": [{"type": "mesh", "file": sys.argv[2]}]}, indent=1))
EOF
    fi
    start=$(date +%s.%N)
    "$corvane" render --scene "$scene" --width "$size" --height "$size" --passes "$samples" \
        --threads "$threads" --quiet -o "${prefix}_corvane.pfm" 2>"${prefix}_corvane.log" ||
        { cat "${prefix}_corvane.log" >&2; exit 1; }
    corvane_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')

    /usr/bin/python3 - "$prefix" "$background" "$cycles_seconds" "$corvane_seconds" <<'EOF'
import sys
import numpy
from PIL import Image

prefix, background, cycles_seconds, corvane_seconds = sys.argv[1:]

def pfm(path):
    with open(path, 'rb') as f:
        kind = f.readline().strip()
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        data = numpy.frombuffer(f.read(), '<f4' if scale < 0 else '>f4')
    channels = 3 if kind == b'PF' else 1
    return data.reshape(height, width, channels)[::-1]  # rows from the top

def eight_bit(linear):
    # The renderer's byte rule: clamp, gamma 1/2.2, round half up.
    return numpy.floor(numpy.clip(linear, 0, 1) ** (1 / 2.2) * 255 + 0.5)

corvane = eight_bit(pfm(prefix + '_corvane.pfm'))
cycles = eight_bit(pfm(prefix + '_cycles.pfm'))
covered = pfm(prefix + '_cycles_alpha.pfm')[..., 0] >= 0.999
mse = ((corvane - cycles)[covered] ** 2).mean()
psnr = 10 * numpy.log10(255 ** 2 / mse) if mse > 0 else float('inf')
print('%-24s %-6s PSNR on the object %.2f dB (%d pixels); Cycles %.1f s, Corvane %.1f s'
      % (prefix.rsplit('/', 1)[-1].rsplit('_', 1)[0], background, psnr, covered.sum(),
         float(cycles_seconds), float(corvane_seconds)))
pair = numpy.concatenate([corvane, cycles], axis=1).astype(numpy.uint8)
Image.fromarray(pair).save(prefix + '_corvane_cycles.png')
EOF
done
