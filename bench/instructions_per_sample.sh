#!/usr/bin/env bash
# Instructions per sample of `corvane render`, counted by callgrind: the
# difference between a run of 1 + N passes and a run of 1 pass, divided by
# N * width * height, so start-up and output do not count.
#
# valgrind cannot execute rdtscp, which Highway's timer calibration runs
# when its library loads, and it offers at most AVX2: a preloaded stub of
# that one function lets the run start, and the dispatch picks AVX2 (8 lanes).
#
# usage: bench/instructions_per_sample.sh [corvane binary] [N passes] [scene...]
# (scenes: built-in names or scene files; cornell and sky when none)
set -euo pipefail
cli=${1:-build/release/tools/cli/corvane}
passes=${2:-4}
shift $(($# < 2 ? $# : 2))
scenes=("$@")
[ ${#scenes[@]} -gt 0 ] || scenes=(cornell sky)
width=320
height=240
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/stub.cpp" <<'CPP'
#include <cstdint>
namespace hwy::platform {
std::uint64_t TimerResolution() { return 1; }
}
CPP
c++ -shared -fPIC -O2 -o "$work/libstub.so" "$work/stub.cpp"

count() {  # scene passes
    LD_PRELOAD="$work/libstub.so" valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        "$cli" render --scene "$1" --width $width --height $height --passes "$2" --threads 1 \
        --format rgba -o - --quiet >/dev/null 2>"$work/log"
    awk '/^summary:/ {print $2}' "$work/out"
}

echo "scene    instructions/sample"
for scene in "${scenes[@]}"; do
    one=$(count "$scene" 1)
    more=$(count "$scene" $((passes + 1)))
    awk -v a="$one" -v b="$more" -v n="$((passes * width * height))" -v s="$scene" \
        'BEGIN { printf "%-8s %.0f\n", s, (b - a) / n }'
done
