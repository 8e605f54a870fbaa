#!/usr/bin/env bash
# What a pass of corvane-mpi costs beside `corvane render` alone, for 1 to 4
# ranks, with this build's corvane-mpi and another (OLD, e.g. main's) side by
# side: a small image keeps the pass short, so the time per pass shows the
# agreement between passes and the waiting for other ranks. One worker per
# process. Runs alternate between the binaries, and which goes first, so that
# a change in the machine's load touches both alike; each cell is the median
# and the range of RUNS runs; the last columns take away corvane alone's
# pass split evenly over the cores the ranks can use. Build the release
# preset first.
# Usage: scripts/mpi-pass-cost.sh OLD_CORVANE_MPI [RUNS [PASSES [WIDTH HEIGHT [MAX_RANKS]]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corvane="$root/build/release/tools/cli/corvane"
new="$root/build/release/tools/mpi/corvane-mpi"
old=${1:?"usage: $0 OLD_CORVANE_MPI [RUNS [PASSES [WIDTH HEIGHT [MAX_RANKS]]]]"}
runs=${2:-7} passes=${3:-5000} width=${4:-32} height=${5:-24} max_ranks=${6:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# As root (CI) Open MPI must be told; more ranks than cores on this machine.
launcher=(mpiexec --oversubscribe --bind-to none)
[ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)
size=(render --width "$width" --height "$height" --passes "$passes" --threads 1)

# µs per pass from the summary line's seconds.
per_pass() {
  "$@" "${size[@]}" -o "$out/x.pfm" 2>&1 > /dev/null < /dev/null | grep -E '^corvane(-mpi)? render:' |
    sed -E 's|.* in ([0-9.]+) s,.*|\1|' | awk -v n="$passes" '{ printf "%.1f", $1 / n * 1e6 }'
}
# "median (lowest–highest)" of the numbers on standard input.
spread() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.1f (%.1f–%.1f)\n", m, v[1], v[NR] }'
}
median() { spread | cut -d' ' -f1; }

declare -A times
for ((run = 1; run <= runs; ++run)); do
  times[alone]+=" $(per_pass "$corvane")"
  for ((ranks = 1; ranks <= max_ranks; ++ranks)); do
    order=(old new)
    ((run % 2)) || order=(new old)
    for which in "${order[@]}"; do
      [ "$which" = old ] && binary=$old || binary=$new
      times[$which.$ranks]+=" $(per_pass "${launcher[@]}" -n "$ranks" "$binary")"
    done
  done
done

alone=$(median <<< "${times[alone]}")
cores=$(getconf _NPROCESSORS_ONLN)
echo "cornell ${width}x${height}, $passes passes, one worker per process, $runs runs, $cores cores;" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "corvane alone: $(spread <<< "${times[alone]}") µs per pass"
# The cost of the ranks is what a pass takes beyond corvane alone's pass
# split evenly over the cores the ranks can use.
beyond() { awk -v t="$1" -v a="$alone" -v r="$2" -v c="$cores" 'BEGIN { printf "%.1f", t - a / (r < c ? r : c) }'; }
printf '| %-5s | %-24s | %-24s | %-14s | %-14s |\n' ranks "old µs per pass" "new µs per pass" "old, beyond" "new, beyond"
for ((ranks = 1; ranks <= max_ranks; ++ranks)); do
  o=$(median <<< "${times[old.$ranks]}") n=$(median <<< "${times[new.$ranks]}")
  printf '| %-5s | %-24s | %-24s | %-14s | %-14s |\n' "$ranks" "$(spread <<< "${times[old.$ranks]}")" \
    "$(spread <<< "${times[new.$ranks]}")" "$(beyond "$o" "$ranks")" "$(beyond "$n" "$ranks")"
done
