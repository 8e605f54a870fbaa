#!/usr/bin/env bash
# Samples per second of corvane-mpi by ranks x threads on this machine, next
# to corvane alone, and the cost of the gather that ends every run, read from
# the summary lines. Build the release preset first.
# Usage: scripts/mpi-bench.sh [WIDTH HEIGHT PASSES [GATHER_WIDTH GATHER_HEIGHT]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corvane="$root/build/release/tools/cli/corvane"
corvane_mpi="$root/build/release/tools/mpi/corvane-mpi"
width=${1:-320} height=${2:-240} passes=${3:-64}
gather_width=${4:-1920} gather_height=${5:-1080}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each rank free to use every core; as root (CI) Open MPI must be told.
launcher=(mpiexec --bind-to none --oversubscribe)
[ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)

summary() { "$@" -o "$out/b.png" 2>&1 > /dev/null < /dev/null | grep -E '^corvane(-mpi)? render:'; }
rate() { sed -E 's|.* ([0-9.]+) M samples/s.*|\1|'; }
gather() { sed -E 's|.*gather ([0-9.]+) s.*|\1|'; }

echo "cornell ${width}x${height}, $passes passes"
printf '%-22s %12s %10s\n' "ranks x threads" "M samples/s" "gather s"
line=$(summary "$corvane" render --width "$width" --height "$height" --passes "$passes")
printf '%-22s %12s %10s\n' "corvane (no MPI), 2" "$(rate <<< "$line")" "-"
for config in "1 2" "2 1" "1 1" "2 2"; do
  read -r ranks threads <<< "$config"
  line=$(summary "${launcher[@]}" -n "$ranks" "$corvane_mpi" render --width "$width" --height "$height" \
                 --passes "$passes" --threads "$threads")
  printf '%-22s %12s %10s\n' "${ranks} x ${threads}" "$(rate <<< "$line")" \
         "$(gather <<< "$line")"
done

echo
echo "gather of one ${gather_width}x${gather_height} image (12 bytes a pixel, one pass)"
printf '%-8s %10s %14s %10s\n' "ranks" "MB in all" "MB per rank" "gather s"
for ranks in 1 2 3; do
  line=$(summary "${launcher[@]}" -n "$ranks" "$corvane_mpi" render --scene sky --width "$gather_width" \
                 --height "$gather_height" --passes 1)
  total=$(awk -v w="$gather_width" -v h="$gather_height" 'BEGIN { printf "%.1f", w * h * 12 / 1e6 }')
  per_rank=$(awk -v t="$total" -v n="$ranks" 'BEGIN { printf "%.1f", t / n }')
  printf '%-8s %10s %14s %10s\n' "$ranks" "$total" "$per_rank" "$(gather <<< "$line")"
done
