#!/usr/bin/env bash
# corvane-mpi on this machine, read from the summary lines: samples per
# second by ranks x threads next to corvane alone, the cost per pass of the
# ranks' agreement after every pass, and the gather that ends every run.
# Runs alternate between the configurations so that a change in the
# machine's load touches them all alike; each cell is the median and the range of
# RUNS runs. Build the release preset first.
# Usage: scripts/mpi-bench.sh [RUNS [WIDTH HEIGHT PASSES [SMALL_PASSES [GATHER_WIDTH GATHER_HEIGHT]]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corvane="$root/build/release/tools/cli/corvane"
corvane_mpi="$root/build/release/tools/mpi/corvane-mpi"
runs=${1:-3} width=${2:-320} height=${3:-240} passes=${4:-512} small_passes=${5:-50000}
gather_width=${6:-1920} gather_height=${7:-1080}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# As root (CI) Open MPI must be told; more ranks than cores only for 2 x 2.
bound=(mpiexec --oversubscribe)
[ "$(id -u)" -ne 0 ] || bound+=(--allow-run-as-root)
free=("${bound[@]}" --bind-to none)  # each rank free to use every core

summary() { "$@" -o "$out/b.png" 2>&1 > /dev/null < /dev/null | grep -E '^corvane(-mpi)? render:'; }
field() { sed -E "s|$1|\\1|"; }
rate() { field '.* ([0-9.]+) M samples/s.*'; }
seconds() { field '.* in ([0-9.]+) s,.*'; }
gather() { field '.*gather ([0-9.]+) s.*'; }
# "median (lowest–highest)" of the numbers on standard input.
spread() {
  { tr ' ' '\n' | grep . || true; } | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "–"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%s (%s–%s)\n", m, v[1], v[NR] }'
}

declare -A rates gathers
configs=("corvane" "free 1 2" "bound 1 2" "free 2 1" "free 1 1" "free 2 2")
label() {
  case $1 in
  corvane) echo "corvane alone, 2 workers" ;;
  "bound 1 2") echo "1 x 2, default binding" ;;
  *) read -r _ ranks threads <<< "$1"; echo "$ranks x $threads" ;;
  esac
}
run_config() {
  local size=(render --width "$width" --height "$height" --passes "$passes")
  case $1 in
  corvane) summary "$corvane" "${size[@]}" ;;
  *) read -r how ranks threads <<< "$1"
     if [ "$how" = free ]; then launcher=("${free[@]}"); else launcher=("${bound[@]}"); fi
     summary "${launcher[@]}" -n "$ranks" "$corvane_mpi" "${size[@]}" --threads "$threads" ;;
  esac
}
for ((run = 1; run <= runs; ++run)); do
  for config in "${configs[@]}"; do
    line=$(run_config "$config")
    rates[$config]+=" $(rate <<< "$line")"
    [[ $line == *gather* ]] && gathers[$config]+=" $(gather <<< "$line")"
  done
done
echo "cornell ${width}x${height}, $passes passes, $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-26s | %-22s | %-22s |\n' "ranks x threads" "M samples/s" "final gather s"
for config in "${configs[@]}"; do
  printf '| %-26s | %-22s | %-22s |\n' "$(label "$config")" "$(spread <<< "${rates[$config]}")" \
         "$(spread <<< "${gathers[$config]:-}")"
done

# A tiny image makes a pass nearly free, so what a pass costs beyond corvane
# alone is the agreement (a non-blocking all-reduce of four integers, taken
# some passes later) and waiting for a rank that fell that far behind.
# scripts/mpi-pass-cost.sh sets it beside another build's.
echo
echo "cost per pass, cornell 8x8, $small_passes passes, one worker per process"
declare -A per_pass
small=(render --width 8 --height 8 --passes "$small_passes" --threads 1)
for ((run = 1; run <= runs; ++run)); do
  for who in corvane 1 2; do
    if [ "$who" = corvane ]; then line=$(summary "$corvane" "${small[@]}")
    else line=$(summary "${free[@]}" -n "$who" "$corvane_mpi" "${small[@]}"); fi
    per_pass[$who]+=" $(awk -v s="$(seconds <<< "$line")" -v n="$small_passes" 'BEGIN { printf "%.1f", s / n * 1e6 }')"
  done
done
printf '| %-20s | %-22s |\n' "processes" "µs per pass"
printf '| %-20s | %-22s |\n' "corvane alone" "$(spread <<< "${per_pass[corvane]}")"
printf '| %-20s | %-22s |\n' "1 rank" "$(spread <<< "${per_pass[1]}")"
printf '| %-20s | %-22s |\n' "2 ranks" "$(spread <<< "${per_pass[2]}")"

echo
echo "gather of one ${gather_width}x${gather_height} image (12 bytes a pixel, one pass)"
printf '%-8s %10s %14s %10s\n' "ranks" "MB in all" "MB per rank" "gather s"
for ranks in 1 2 3; do
  line=$(summary "${free[@]}" -n "$ranks" "$corvane_mpi" render --scene sky --width "$gather_width" \
                 --height "$gather_height" --passes 1)
  total=$(awk -v w="$gather_width" -v h="$gather_height" 'BEGIN { printf "%.1f", w * h * 12 / 1e6 }')
  per_rank=$(awk -v t="$total" -v n="$ranks" 'BEGIN { printf "%.1f", t / n }')
  printf '%-8s %10s %14s %10s\n' "$ranks" "$total" "$per_rank" "$(gather <<< "$line")"
done
