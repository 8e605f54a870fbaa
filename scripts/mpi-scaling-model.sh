#!/usr/bin/env bash
# corvane-mpi over many machines at 4K, modelled from what this machine
# measures and from stated network assumptions (see the README's "Rendering
# on many machines"). Measured here, the median of RUNS runs each: a 4K pass
# of the sky scene by `corvane render` alone (all cores), one all-reduce of
# four ints between 2 ranks (bench/allreduce_latency.cpp; the lowest of the
# runs' medians of 7, since load only adds to it), and the gather
# of a 4K image from 2 ranks (corvane-mpi's summary). Assumed: HOP_US, the
# latency of one message between machines, and LINK_GBIT, the link into
# rank 0. Start-up is left out. Build the release preset first.
# Usage: scripts/mpi-scaling-model.sh [HOP_US [LINK_GBIT [PASSES [RUNS]]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
hop=${1:-25} link=${2:-10} passes=${3:-1024} runs=${4:-3}
width=3840 height=2160 sample_passes=4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
launcher=(mpiexec --oversubscribe --bind-to none)
[ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
summary() { "$@" 2>&1 > /dev/null < /dev/null | grep -E '^corvane(-mpi)? render:'; }
four_k=(render --scene sky --width "$width" --height "$height")

pass_ms=$(for ((r = 0; r < runs; ++r)); do
  summary "$build/tools/cli/corvane" "${four_k[@]}" --passes "$sample_passes" -o "$out/x.png" |
    sed -E 's|.* in ([0-9.]+) s,.*|\1|' | awk -v n="$sample_passes" '{ print $1 / n * 1e3 }'
done | median)
# Load only adds to a latency: the lowest of the runs' medians.
reduce_us=$(for ((r = 0; r < runs; ++r)); do
  "${launcher[@]}" -n 2 "$build/bench/corvane_allreduce_latency" 20000 7 < /dev/null | awk '/^MPI_Allreduce/ { print $2 }'
done | sort -g | head -1)
gather_s=$(for ((r = 0; r < runs; ++r)); do
  summary "${launcher[@]}" -n 2 "$build/tools/mpi/corvane-mpi" "${four_k[@]}" --passes 1 -o "$out/x.pfm" |
    sed -E 's|.*gather ([0-9.]+) s.*|\1|'
done | median)
bytes=$((12 * width * height))

echo "measured: a ${width}x$height pass ${pass_ms} ms on $(getconf _NPROCESSORS_ONLN) cores, all-reduce ${reduce_us} µs" \
     "(2 ranks, one host), gather $(awk -v b=$bytes -v s="$gather_s" 'BEGIN { printf "%.1f MB in %s s, %.2f GB/s", b / 1e6, s, b / s / 1e9 }')" \
     "(2 ranks, one host); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "assumed: ${hop} µs a network hop, a ${link} Gbit/s link into rank 0, $passes passes, no start-up"
printf '| %s | %s | %s | %s | %s | %s | %s |\n' machines "render ms a pass" "all-reduce µs" "lag, passes" \
  "ms a pass: before (+ slowest rank's wait) / now" "gather s" "run s: before / now (linear)"
printf '|---|---|---|---|---|---|---|\n'
for machines in 10 100 1000; do
  awk -v n="$machines" -v pass="$pass_ms" -v red="$reduce_us" -v hop="$hop" -v link="$link" -v bytes="$bytes" \
      -v passes="$passes" 'BEGIN {
    rounds = 0; while (2 ^ rounds < n) ++rounds              # ceil(log2 n): up the tree, then down
    render = pass / n                                        # ms; rows split evenly
    allreduce = red + 2 * rounds * hop                       # µs
    lag = 2 * rounds < 2 ? 2 : 2 * rounds
    before = render + allreduce / 1e3                        # a barrier after every pass
    late = allreduce / 1e3 - lag * render                    # what the lag does not hide
    now = render + (late > 0 ? late : 0)
    gather = bytes * 8 / (link * 1e9)
    printf "| %d | %.3f | %.0f | %d | %.3f / %.3f | %.3f | %.2f / %.2f (%.2f) |\n", n, render, allreduce, lag,
           before, now, gather, passes * before / 1e3 + gather, passes * now / 1e3 + gather, passes * render / 1e3
  }'
done
