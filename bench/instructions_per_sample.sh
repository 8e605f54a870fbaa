#!/usr/bin/env bash
# Instructions per sample of `corvane render`, counted by callgrind: the
# difference between a run of 1 + N passes and a run of 1 pass, divided by
# N * width * height, so start-up and output do not count. Then the same
# per phase of a path, from each function's own instructions: with a binary
# of the `phases` preset every phase is a function of its own (calls add a
# few instructions per phase entry); with a release binary most phases are
# inlined into "the loop".
#
# valgrind cannot execute rdtscp, which Highway's timer calibration runs
# when its library loads, and it offers at most AVX2: a preloaded stub of
# that one function lets the run start, and the dispatch picks AVX2 (8 lanes).
#
# usage: bench/instructions_per_sample.sh [corvane binary] [N passes] [scene...]
# (scenes: built-in names or scene files; cornell and sky when none)
#   cmake --preset phases && cmake --build --preset phases
#   bench/instructions_per_sample.sh build/phases/tools/cli/corvane 4
set -euo pipefail
cli=${1:-build/release/tools/cli/corvane}
passes=${2:-4}
shift $(($# < 2 ? $# : 2))
source "$(dirname "$0")/scene_run.sh"

cat >"$work/stub.cpp" <<'CPP'
#include <cstdint>
namespace hwy::platform {
std::uint64_t TimerResolution() { return 1; }
}
CPP
c++ -shared -fPIC -O2 -o "$work/libstub.so" "$work/stub.cpp"

# Writes each function's own instruction count, "count name", to $3.
count() {  # scene passes out
    LD_PRELOAD="$work/libstub.so" valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        "$cli" render --scene "$1" --width $width --height $height --passes "$2" --threads 1 \
        --format rgba -o - --quiet >/dev/null 2>"$work/log"
    callgrind_annotate --inclusive=no --threshold=100 "$work/out" |
        sed -nE 's/^ *([0-9,]+) \( *[0-9.]+%\) +[^:]*:(.*) \[[^]]*\]$/\1 \2/p' | tr -d , >"$3"
}

for scene in "${scenes[@]}"; do
    count "$scene" 1 "$work/one"
    count "$scene" $((passes + 1)) "$work/more"
    python3 - "$work/one" "$work/more" "$((passes * width * height))" "$scene" <<'PY'
import re
import sys

# Function name (without namespaces and arguments) -> phase.
PHASES = {
    "ClosestHit": "closest hit", "TriangleHits": "closest hit",
    "Occluded": "shadow query",
    "DiffuseStep": "diffuse", "LampLight": "diffuse", "AnyLight": "diffuse",
    "MetalStep": "metal", "GlassStep": "glass",
    "NextF32": "random numbers", "SinCosfLanes": "sincosf",
    "StartPixels": "starting pixels",
    "Lanes::finish_pixel": "finishing pixels", "ClampSamples": "finishing pixels",
    "SkyStep": "escapes and emitters", "BackgroundStep": "escapes and emitters",
    "EnvironmentStep": "escapes and emitters", "EmissiveStep": "escapes and emitters",
    "FeatureStep": "features", "RouletteStep": "roulette",
    "Segment": "the loop", "TraceRows": "the loop",
}

def phase_of(function):
    name = re.sub(r"\(.*$", "", function)
    parts = [p for p in name.split("::") if p and not p.startswith("N_") and p != "corvane"]
    for key in (("::".join(parts[-2:])), parts[-1] if parts else name):
        if key in PHASES:
            return PHASES[key]
    return "triangles and the rest"

def read(path):
    totals = {}
    for line in open(path):
        count, function = line.rstrip("\n").split(" ", 1)
        phase = phase_of(function)
        totals[phase] = totals.get(phase, 0) + int(count)
    return totals

one, more = read(sys.argv[1]), read(sys.argv[2])
samples, scene = int(sys.argv[3]), sys.argv[4]
per = {p: (more.get(p, 0) - one.get(p, 0)) / samples for p in set(one) | set(more)}
total = sum(per.values())
print(f"{scene}: {total:,.0f} instructions/sample")
for phase, value in sorted(per.items(), key=lambda kv: -kv[1]):
    if value >= 0.5:
        print(f"  {phase:<22} {value:8,.0f}  {100 * value / total:5.1f} %")
PY
done
